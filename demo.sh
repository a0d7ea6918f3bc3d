#!/usr/bin/env bash
# Eine fertige Demo: baut Quillmar, startet einen kleinen FTP-Server auf 127.0.0.1 über einer
# Demo-Website und öffnet das Programm mit dem Profil "Demo" (Passwort gespeichert). F5 zeigt
# Vorschläge jeder Art, F9 gleicht ab. Ohne grafische Anzeige zeigt quillmar-cli denselben
# Vergleich und Abgleich. Alles liegt in einem temporären Verzeichnis, das am Ende entfernt wird.
# Für die Tests: QUILLMAR_DEMO_BUILD nennt ein fertiges Build-Verzeichnis, QUILLMAR_DEMO_DIR das
# Verzeichnis der Demo-Dateien.
set -euo pipefail
cd "$(dirname "$0")"
repo=$PWD

scripts/install-deps.sh

gui=1
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  gui=0
fi

echo "Quillmar wird gebaut ..."
targets=(quillmar-cli)
[ "$gui" = 1 ] && targets+=(quillmar)
build=${QUILLMAR_DEMO_BUILD:-$repo/build-demo}
build_log=$(mktemp)
configure() {
  [ -n "${QUILLMAR_DEMO_BUILD:-}" ] && return 0
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMAR_TESTS=OFF \
    -DQUILLMAR_BENCH=OFF
}
if ! { configure && cmake --build "$build" --target "${targets[@]}"; } >"$build_log" 2>&1; then
  tail -n 40 "$build_log" >&2
  echo "Der Bau ist fehlgeschlagen (siehe oben)." >&2
  rm -f "$build_log"
  exit 1
fi
rm -f "$build_log"
cli=$build/src/cli/quillmar-cli
program=$build/src/app/quillmar

if [ -n "${QUILLMAR_DEMO_DIR:-}" ]; then
  demo=$QUILLMAR_DEMO_DIR
  rm -rf "$demo"
  mkdir -p "$demo"
else
  demo=$(mktemp -d /tmp/quillmar-demo.XXXXXX)
fi
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$demo"
}
trap cleanup EXIT

# Die lokale Website ist das Original. Der Server hat eine ältere Startseite, dasselbe Logo,
# neuere Nachrichten und eine Seite, die es lokal nicht mehr gibt.
mkdir -p "$demo/local/css" "$demo/local/img" "$demo/local/_entwurf" "$demo/remote/img"
echo "<h1>Willkommen</h1> (neu)" >"$demo/local/index.html"
echo "body { font-family: sans-serif }" >"$demo/local/css/style.css"
echo "Logo" >"$demo/local/img/logo.txt"
echo "<p>Neuigkeiten</p>" >"$demo/local/news.html"
echo "nicht veröffentlichen" >"$demo/local/_entwurf/plan.html"
echo "Sicherung" >"$demo/local/index.bak"
echo "<h1>Willkommen</h1>" >"$demo/remote/index.html"
cp -p "$demo/local/img/logo.txt" "$demo/remote/img/logo.txt"
echo "<p>Neuigkeiten vom Server, heute ergänzt</p>" >"$demo/remote/news.html"
echo "<p>Alte Seite</p>" >"$demo/remote/alt.html"
touch -d '2 days ago' "$demo/remote/index.html" "$demo/local/news.html"
touch -d '1 hour ago' "$demo/local/img/logo.txt" "$demo/remote/img/logo.txt"

ports=$demo/port
/usr/bin/python3 "$repo/tests/support/pyftpd_server.py" "$demo/remote" demo geheim \
  >"$ports" 2>"$demo/server.log" &
server_pid=$!
for _ in $(seq 100); do [ -s "$ports" ] && break; sleep 0.1; done
[ -s "$ports" ] || { echo "Der Demo-FTP-Server ist nicht gestartet:" >&2; cat "$demo/server.log" >&2; exit 1; }
port=$(head -n 1 "$ports")

# Das Profil, wie das Programm es speichert (das Passwort hex-kodiert).
mkdir -p "$demo/config"
cat >"$demo/config/Quillmar.ini" <<INI
[*Global*]
Last Profile=Demo
File Log=1
[*Profile* Demo]
FTP Server=127.0.0.1:$port
PASV Mode=1
LIST Type=NOP
User Name=demo
Password=67656865696D
Local Root=$demo/local/
Remote Root=/
Delete Remote=1
Lowercase=0
Ignore Hidden Dirs=1
Ignore Dirs=
Ignore Extensions=.bak
Ignore Dir Start=_
Test Filename=timeslip.txt
List Test File Only=1
INI
chmod 600 "$demo/config/Quillmar.ini"

if [ "$gui" = 1 ]; then
  echo "Quillmar startet mit dem Profil \"Demo\" (FTP-Server auf 127.0.0.1:$port)."
  echo "F5 vergleicht, F9 gleicht ab. Schließen Sie das Fenster, um die Demo zu beenden."
  QUILLMAR_CONFIG_DIR=$demo/config "$program"
  exit 0
fi

echo "Keine grafische Anzeige gefunden (DISPLAY und WAYLAND_DISPLAY sind leer)."
echo "Die Demo zeigt denselben Vergleich und Abgleich mit quillmar-cli."
run() {
  echo
  echo "\$ quillmar-cli $*"
  local status=0
  "$cli" --config-dir "$demo/config" "$@" 2>"$demo/protocol.log" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "quillmar-cli endete mit Status $status. Protokoll:" >&2
    cat "$demo/protocol.log" >&2
    exit "$status"
  fi
}
run profiles
run compare Demo
run sync Demo
echo
echo "Protokoll des Abgleichs (Auszug):"
grep -E '^\.' "$demo/protocol.log" | head -n 12 | sed 's/^/  /' || true
run compare Demo
echo
echo "Lokaler Baum danach:"
(cd "$demo/local" && find . -type f | sort | sed 's/^/  /')
echo
echo "Demo beendet: lokaler Baum und Server sind im Gleichschritt."
