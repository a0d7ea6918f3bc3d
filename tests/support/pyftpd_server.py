"""FTP server for the integration tests, on 127.0.0.1 only.

Usage: pyftpd_server.py ROOT USER PASSWORD [LIST_SHIFT_MINUTES] [--max-rate BYTES]
                        [--logins N] [--utc-times] [--max-cons-per-ip N]
                        [--reply-delay-ms MS] [--processes]

Binds a port the system chooses, prints it on a line of its own and serves until it is
terminated. Listed modification times are local times moved by LIST_SHIFT_MINUTES, so a test
can play a server whose clock runs ahead (positive) or behind (negative). --max-rate limits
each data connection to BYTES a second, so a test can act while a transfer is under way.
--logins lets only the first N logins succeed, so a test can play a server that refuses the
run's login after a good comparison. --utc-times lists in UTC instead, as RFC 3659 requires of
MLSD and MLST (the shift still applies). --max-cons-per-ip refuses more sessions from one
address with pyftpdlib's 421, as shared hosts do; every time the number of open sessions
reaches a new high, "max sessions N" goes to standard error. --reply-delay-ms holds back every
reply that long without holding up the session, a stand-in for a link with that round trip;
each session then runs on a thread of its own with its own event loop. With many sessions on one
loop, pyftpdlib can take a descriptor number out of the loop after another session's new
connection got that number, and that session then hears nothing more. --processes gives each
session a process of its own instead (forked, as vsftpd does), so that sessions do not share
an interpreter lock; each session then writes "session open" and "session closed" to standard
error and the most open at once is counted from those. --logins and --max-cons-per-ip count
in one process and cannot be combined with it.
"""

import argparse
import collections
import errno
import logging
import os
import sys
import threading

from pyftpdlib.authorizers import AuthenticationFailed, DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer, MultiprocessFTPServer, ThreadedFTPServer


class _ShiftedStat:
    """A stat result whose modification time is moved by a fixed number of seconds."""

    def __init__(self, st, shift):
        self._st = st
        self.st_mtime = st.st_mtime + shift

    def __getattr__(self, name):
        return getattr(self._st, name)


def make_filesystem(shift_seconds):
    class ShiftedFS(AbstractedFS):
        def stat(self, path):
            return _ShiftedStat(super().stat(path), shift_seconds)

        def lstat(self, path):
            return _ShiftedStat(super().lstat(path), shift_seconds)

        def getmtime(self, path):
            return super().getmtime(path) + shift_seconds

        def chdir(self, path):
            # With a thread per session all sessions share one working directory. pyftpdlib's
            # CWD moves it and back, which interleaving threads can leave inside a directory
            # that is removed later; every CWD after that fails on getcwd() and drops the
            # session. Checking the directory without entering it keeps the process where it
            # started.
            if not os.path.exists(path):
                raise OSError(errno.ENOENT, os.strerror(errno.ENOENT), path)
            if not os.path.isdir(path):
                raise OSError(errno.ENOTDIR, os.strerror(errno.ENOTDIR), path)
            if not os.access(path, os.X_OK):
                raise OSError(errno.EACCES, os.strerror(errno.EACCES), path)
            self.cwd = self.fs2ftp(path)

    return ShiftedFS


def main(argv):
    parser = argparse.ArgumentParser(description="FTP server for the integration tests")
    parser.add_argument("root")
    parser.add_argument("user")
    parser.add_argument("password")
    parser.add_argument("list_shift_minutes", type=int, nargs="?", default=0)
    parser.add_argument("--max-rate", type=int, default=0)
    parser.add_argument("--logins", type=int, default=0)
    parser.add_argument("--utc-times", action="store_true")
    parser.add_argument("--max-cons-per-ip", type=int, default=0)
    parser.add_argument("--reply-delay-ms", type=int, default=0)
    parser.add_argument("--processes", action="store_true")
    args = parser.parse_args(argv[1:])
    if args.processes and (args.logins > 0 or args.max_cons_per_ip > 0):
        parser.error("--processes counts no logins or sessions across processes")
    root, user, password = args.root, args.user, args.password
    shift_minutes = args.list_shift_minutes

    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)

    class CountingAuthorizer(DummyAuthorizer):
        granted = 0

        def validate_authentication(self, username, password, handler):
            if args.logins > 0 and CountingAuthorizer.granted >= args.logins:
                raise AuthenticationFailed("Login limit of the test reached.")
            super().validate_authentication(username, password, handler)
            CountingAuthorizer.granted += 1

    authorizer = CountingAuthorizer()
    authorizer.add_user(user, password, root, perm="elradfmwMT")

    sessions = {"open": 0, "max": 0}
    sessions_lock = threading.Lock()
    reply_delay = args.reply_delay_ms / 1000.0
    server_pid = os.getpid()

    def note(line):
        # One write per line: the sessions' processes share the log.
        os.write(2, (line + "\n").encode())

    class Handler(FTPHandler):
        def on_connect(self):
            if args.processes:
                note("session open")
                return
            with sessions_lock:
                sessions["open"] += 1
                if sessions["open"] > sessions["max"]:
                    sessions["max"] = sessions["open"]
                    sys.stderr.write("max sessions %d\n" % sessions["max"])
                    sys.stderr.flush()

        def on_disconnect(self):
            if args.processes:
                # The server closes its copy of a session it handed to a process; only the
                # session's own process sees it end.
                if os.getpid() != server_pid:
                    note("session closed")
                return
            with sessions_lock:
                sessions["open"] -= 1

        def _on_dtp_connection(self):
            # pyftpdlib keeps the connector of an active data connection after it connected and
            # closes it again at the session's next PORT or at its end. That close takes the
            # descriptor number the data connection had out of the event loop, though by then
            # another session's control or data connection may have that number: that
            # connection then hears nothing more (a login that hangs, or "421 Active data
            # channel timed out" after 30 s). The data connection closes itself when it is done,
            # so the connector is forgotten as soon as it has handed it over.
            self._dtp_connector = None
            super()._on_dtp_connection()

        # With --reply-delay-ms every reply (each line of one, and the close after a last reply)
        # leaves that long after it was made, in the order made. The session meanwhile goes on
        # with the next command, as a server at the other end of a slow link does: commands
        # sent together get their replies together, one round trip later, and the sessions do
        # not wait for each other.
        def push(self, data):
            if reply_delay > 0:
                self._later(lambda: FTPHandler.push(self, data))
            else:
                super().push(data)

        def push_with_producer(self, producer):
            if reply_delay > 0:
                self._later(lambda: FTPHandler.push_with_producer(self, producer))
            else:
                super().push_with_producer(producer)

        def close_when_done(self):
            if reply_delay > 0:
                self._later(lambda: FTPHandler.close_when_done(self))
            else:
                super().close_when_done()

        def add_channel(self, *a, **kw):
            super().add_channel(*a, **kw)
            # A session's thread or process starts with a fresh event loop: what was held back
            # before (the greeting) was timed on the server's loop, which does not serve the
            # session, and the new loop looks at its timers only after its first event or a
            # second's poll. The greeting would come up to a second late, so that a second
            # connection logged in long after the first. Starting the session took about as
            # long as the delay anyway. The timers left on the server's loop belong to an
            # earlier epoch and do nothing when they fire: run there, on the server's thread,
            # they would send this session's replies beside its own thread.
            self._epoch = getattr(self, "_epoch", 0) + 1
            while getattr(self, "_held", None):
                self._held.popleft()()

        def _later(self, action):
            if not hasattr(self, "_held"):
                self._held = collections.deque()
            self._held.append(action)
            epoch = getattr(self, "_epoch", 0)
            self.ioloop.call_later(reply_delay, lambda: self._release(epoch),
                                   _errback=self.handle_error)

        def _release(self, epoch):
            # The scheduler does not keep the order of calls due at the same time; each call
            # therefore carries out the oldest action held, which is due by then.
            if epoch == getattr(self, "_epoch", 0) and self._held and not self._closed:
                self._held.popleft()()

    handler = Handler
    handler.authorizer = authorizer
    handler.abstracted_fs = make_filesystem(shift_minutes * 60)
    handler.banner = "Quillmar test pyftpdlib ready."
    # Local times by default, so that the listing differs from the file system by the shift
    # alone; UTC where a test needs machine listings that keep to their definition.
    handler.use_gmt_times = args.utc_times
    # Names that are not UTF-8 travel byte for byte.
    handler.unicode_errors = "surrogateescape"
    # Refused logins answer at once instead of after the default three-second pause.
    handler.auth_failed_timeout = 0
    # PORT may only name the client's own address (127.0.0.1); passive listeners bind to the
    # control connection's local address, which is 127.0.0.1 as well.
    handler.permit_foreign_addresses = False
    handler.passive_ports = None
    if args.max_rate > 0:
        class Throttled(ThrottledDTPHandler):
            pass

        Throttled.read_limit = args.max_rate
        Throttled.write_limit = args.max_rate
        handler.dtp_handler = Throttled

    if args.processes:
        server_class = MultiprocessFTPServer
    else:
        server_class = ThreadedFTPServer if reply_delay > 0 else FTPServer
    server = server_class(("127.0.0.1", 0), handler)
    if args.max_cons_per_ip > 0:
        server.max_cons_per_ip = args.max_cons_per_ip
    sys.stdout.write("%d\n" % server.socket.getsockname()[1])
    sys.stdout.flush()
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
