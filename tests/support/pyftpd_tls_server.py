"""FTP server with explicit TLS for the integration tests, on 127.0.0.1 only.

Usage: pyftpd_tls_server.py ROOT USER PASSWORD CERTFILE KEYFILE

Binds a port the system chooses, prints it on a line of its own and serves until it is
terminated. TLS is required on the control connection and on every data connection.
"""

import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import TLS_FTPHandler
from pyftpdlib.servers import FTPServer


def main(argv):
    if len(argv) != 6:
        sys.stderr.write(__doc__)
        return 2
    root, user, password, certfile, keyfile = argv[1:]
    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)

    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elradfmwMT")

    class Handler(TLS_FTPHandler):
        pass

    Handler.authorizer = authorizer
    Handler.certfile = certfile
    Handler.keyfile = keyfile
    Handler.tls_control_required = True
    Handler.tls_data_required = True
    Handler.banner = "Quillmar test pyftpdlib TLS ready."
    Handler.auth_failed_timeout = 0
    Handler.permit_foreign_addresses = False

    server = FTPServer(("127.0.0.1", 0), Handler)
    sys.stdout.write("%d\n" % server.socket.getsockname()[1])
    sys.stdout.flush()
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
