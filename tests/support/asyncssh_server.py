#!/ usr / bin / python3
"""An SFTP server on 127.0.0.1 for the tests: one user with a password, a root directory of
its own, a host key made at start. Prints the port, the host key's fingerprint and the host
key as a known_hosts line takes it, each on a line of its own."""

import argparse
import asyncio
import sys
import warnings

warnings.simplefilter("ignore")

import asyncssh
import asyncssh.sftp


def parse_arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("user")
    parser.add_argument("password")
#Without the rename that replaces an existing name, as many servers are.
    parser.add_argument("--plain-rename", action="store_true")
    return parser.parse_args()


def main():
    args = parse_arguments()
    if args.plain_rename:
        handler = asyncssh.sftp.SFTPServerHandler
        handler._extensions = [e for e in handler._extensions
                               if e[0] != b"posix-rename@openssh.com"]
    host_key = asyncssh.generate_private_key("ssh-ed25519")

    class Server(asyncssh.SSHServer):
        def begin_auth(self, username):
            return True

        def password_auth_supported(self):
            return True

        def validate_password(self, username, password):
            return username == args.user and password == args.password

    class Sftp(asyncssh.SFTPServer):
        def __init__(self, chan):
            super().__init__(chan, chroot=args.root.encode())

    async def start():
        acceptor = await asyncssh.listen(
            "127.0.0.1", 0, server_host_keys=[host_key], server_factory=Server,
            sftp_factory=Sftp, allow_scp=False)
        print(acceptor.sockets[0].getsockname()[1])
        print(host_key.get_fingerprint("sha256"))
        print(host_key.export_public_key("openssh").decode().split()[0] + " " +
              host_key.export_public_key("openssh").decode().split()[1])
        sys.stdout.flush()
        await asyncio.Event().wait()

    asyncio.run(start())


if __name__ == "__main__":
    main()
