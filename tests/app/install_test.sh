#!/usr/bin/env bash
# Installs into a temporary prefix and checks what a desktop and a user find there: both
# programs answer --version, the menu entry, the icon, the manual page, and the help page
# whose every picture is installed with it.
set -euo pipefail
build=${1:?build dir} source=${2:?source dir}
prefix=$(mktemp -d /tmp/quillmar-install.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

version=$(grep -m1 -oP 'project\(Quillmar VERSION \K[0-9.]+' "$source/CMakeLists.txt")
[ "$("$prefix/bin/quillmar-cli" --version)" = "quillmar-cli $version" ] ||
  fail "quillmar-cli --version"
if [ -x "$prefix/bin/quillmar" ]; then
  [ "$("$prefix/bin/quillmar" --version)" = "Quillmar $version" ] || fail "quillmar --version"
fi

desktop=$prefix/share/applications/quillmar.desktop
[ -f "$desktop" ] || fail "no desktop entry"
grep -qx 'Exec=quillmar' "$desktop" || fail "desktop entry: Exec"
grep -qx 'Icon=quillmar' "$desktop" || fail "desktop entry: Icon"
grep -qx 'Categories=Network;FileTransfer;' "$desktop" || fail "desktop entry: Categories"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$desktop"; fi
[ -f "$prefix/share/icons/hicolor/scalable/apps/quillmar.svg" ] || fail "no icon"
[ -f "$prefix/share/man/man1/quillmar-cli.1" ] || fail "no manual page"
help=$prefix/share/doc/quillmar/Quillmar.htm
[ -f "$help" ] || fail "no help page"

# The help page is well-formed (every element closed that needs it) and its pictures exist.
/usr/bin/python3 - "$help" <<'PY'
import html.parser, os, sys
path = sys.argv[1]
void = {"meta", "img", "br", "hr", "link", "input", "col", "source", "wbr"}
optional = {"li", "td", "th", "tr", "p"}
class Check(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.stack, self.images, self.errors = [], [], []
    def handle_starttag(self, tag, attrs):
        if tag == "img":
            self.images.append(dict(attrs).get("src", ""))
        if tag not in void:
            self.stack.append((tag, self.getpos()))
    def handle_endtag(self, tag):
        while self.stack and self.stack[-1][0] != tag and self.stack[-1][0] in optional:
            self.stack.pop()
        if not self.stack or self.stack[-1][0] != tag:
            self.errors.append(f"line {self.getpos()[0]}: unexpected </{tag}>")
            return
        self.stack.pop()
check = Check()
check.feed(open(path, encoding="utf-8").read())
check.close()
problems = check.errors + [f"unclosed <{t}> from line {p[0]}" for t, p in check.stack]
for src in check.images:
    if not os.path.isfile(os.path.join(os.path.dirname(path), src)):
        problems.append(f"missing picture {src}")
    elif os.path.getsize(os.path.join(os.path.dirname(path), src)) > 150 * 1024:
        problems.append(f"picture over 150 KB: {src}")
if not check.images:
    problems.append("no pictures")
if problems:
    print("\n".join(problems))
    sys.exit(1)
PY
echo "install: ok"
