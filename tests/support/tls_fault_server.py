"""A scripted FTP server with explicit TLS that misbehaves on purpose, on 127.0.0.1 only.

Usage: tls_fault_server.py MODE CERTFILE KEYFILE RECORDFILE

Prints its port on a line of its own and serves one control connection. Everything received in
clear text (before the TLS handshake) is appended to RECORDFILE. MODE:
  drop     RETR sends the data and closes the data connection without TLS close notify, then
           answers 226.
  silent   answers AUTH TLS with 234 and then never speaks TLS.
"""

import socket
import ssl
import sys


def read_line(conn):
    line = b""
    while not line.endswith(b"\r\n"):
        chunk = conn.recv(1)
        if not chunk:
            return None
        line += chunk
    return line[:-2].decode("utf-8", "replace")


def main(argv):
    mode, certfile, keyfile, record = argv[1:5]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certfile, keyfile)
    listener = socket.create_server(("127.0.0.1", 0))
    sys.stdout.write("%d\n" % listener.getsockname()[1])
    sys.stdout.flush()
    conn, _ = listener.accept()
    conn.sendall(b"220 TLS fault server ready\r\n")
    clear = []
    while True:
        line = read_line(conn)
        if line is None:
            break
        clear.append(line)
        if line.upper() == "AUTH TLS":
            conn.sendall(b"234 Proceed with negotiation.\r\n")
            break
        conn.sendall(b"530 Please login with AUTH TLS first.\r\n")
    with open(record, "a") as out:
        out.write("".join(entry + "\n" for entry in clear))
    if mode == "silent" or not clear or clear[-1].upper() != "AUTH TLS":
        # Whatever arrives now (a ClientHello) stays unanswered until the client gives up.
        while conn.recv(65536):
            pass
        conn.close()
        return 0
    control = context.wrap_socket(conn, server_side=True)
    data_listener = None
    payload = b"x" * 100000
    while True:
        line = read_line(control)
        if line is None:
            return 0
        verb = line.split(" ")[0].upper()
        if verb == "USER":
            control.sendall(b"331 Password please.\r\n")
        elif verb == "PASV":
            data_listener = socket.create_server(("127.0.0.1", 0))
            port = data_listener.getsockname()[1]
            control.sendall(b"227 Entering Passive Mode (127,0,0,1,%d,%d).\r\n"
                            % (port // 256, port % 256))
        elif verb == "RETR" and data_listener is not None:
            data, _ = data_listener.accept()
            control.sendall(b"150 Here it comes.\r\n")
            secured = context.wrap_socket(data, server_side=True)
            secured.sendall(payload)
            # Closing the socket without unwrap() sends no close notify.
            secured.close()
            control.sendall(b"226 Transfer complete.\r\n")
        elif verb == "QUIT":
            control.sendall(b"221 Bye.\r\n")
            return 0
        elif verb in ("PASS", "PBSZ", "PROT", "TYPE", "CWD"):
            control.sendall(b"230 OK.\r\n" if verb == "PASS" else b"200 OK.\r\n")
        else:
            control.sendall(b"502 Not here.\r\n")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
