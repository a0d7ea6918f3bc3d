#!/ usr / bin / python3
"""An SFTP server on 127.0.0.1 for the tests: one user with a password, a root directory of
its own, a host key made at start. Prints the port, the host key's fingerprint and the host
key as a known_hosts line takes it, each on a line of its own."""

import argparse
import asyncio
import struct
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
    # Instead of a real SFTP server, one whose directory replies are hostile: "names" claims
    # four billion names in a short reply, "endless" never ends a listing.
    parser.add_argument("--hostile", choices=["names", "endless"])
    return parser.parse_args()


def u32(value):
    return struct.pack(">I", value)


def string(data):
    return u32(len(data)) + data


def packet(kind, body):
    return u32(len(body) + 1) + bytes([kind]) + body


# Size, permissions and times of a regular file.
FILE_ATTRS = u32(0x1 | 0x4 | 0x8) + struct.pack(">Q", 5) + u32(0o100644) + u32(1700000000) * 2


def hostile_reply(mode, kind, request_id, body, counter):
    if kind == 1:  # init
        return packet(2, u32(3))
    rid = u32(request_id)
    if kind == 16:  # realpath: every path is itself
        path = body[4:4 + struct.unpack(">I", body[:4])[0]]
        return packet(104, rid + u32(1) + string(path) + string(path) + u32(0))
    if kind == 11:  # opendir
        return packet(102, rid + string(b"d"))
    if kind == 12 and mode == "names":
        return packet(104, rid + u32(0xFFFFFFFF) + string(b"a") + string(b"a") + FILE_ATTRS)
    if kind == 12:
        names = b""
        for _ in range(1000):
            counter[0] += 1
            name = b"f%09d" % counter[0]
            names += string(name) + string(name.ljust(900, b" ")) + FILE_ATTRS
        return packet(104, rid + u32(1000) + names)
    if kind == 4:  # close
        return packet(101, rid + u32(0) + string(b"") + string(b""))
    return packet(101, rid + u32(8) + string(b"unsupported") + string(b""))


class HostileSession(asyncssh.SSHServerSession):
    """Speaks SFTP itself, byte by byte, as no well-behaved server would."""

    def __init__(self, mode):
        self._mode = mode
        self._buffer = b""
        self._counter = [0]
        self._chan = None

    def connection_made(self, chan):
        self._chan = chan

    def subsystem_requested(self, subsystem):
        return subsystem == "sftp"

    def data_received(self, data, datatype):
        self._buffer += data
        while len(self._buffer) >= 4:
            length = struct.unpack(">I", self._buffer[:4])[0]
            if len(self._buffer) < 4 + length:
                break
            request = self._buffer[4:4 + length]
            self._buffer = self._buffer[4 + length:]
            request_id = struct.unpack(">I", request[1:5])[0] if request[0] != 1 else 0
            self._chan.write(hostile_reply(self._mode, request[0], request_id, request[5:],
                                           self._counter))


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

        def session_requested(self):
            return HostileSession(args.hostile) if args.hostile else False

    class Sftp(asyncssh.SFTPServer):
        def __init__(self, chan):
            super().__init__(chan, chroot=args.root.encode())

    async def start():
        if args.hostile:
            serving = dict(encoding=None)
        else:
            serving = dict(sftp_factory=Sftp, allow_scp=False)
        acceptor = await asyncssh.listen(
            "127.0.0.1", 0, server_host_keys=[host_key], server_factory=Server, **serving)
        print(acceptor.sockets[0].getsockname()[1])
        print(host_key.get_fingerprint("sha256"))
        print(host_key.export_public_key("openssh").decode().split()[0] + " " +
              host_key.export_public_key("openssh").decode().split()[1])
        sys.stdout.flush()
        await asyncio.Event().wait()

    asyncio.run(start())


if __name__ == "__main__":
    main()
