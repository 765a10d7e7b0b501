"""Raw-socket peers of the message server's tests.

Usage:
  raw_peer.py hold PORT          listen on 127.0.0.1:PORT (no address reuse), print "HOLDING", then
                                 accept and close connections until killed
  raw_peer.py hold PORT MS       the same, but give the port up after MS ms ("RELEASED")
  raw_peer.py frame PORT KIND    WebSocket handshake, then send one bad frame of KIND (reserved,
                                 short, unmasked, huge) and report "CLOSED" when the server ends the
                                 connection in time (10 s, 1.5 s for frames it takes), else "OPEN"
  raw_peer.py body PORT BYTES    POST a body of BYTES bytes with its length announced; print the
                                 status line ("STATUS <code>") or "CLOSED"
"""
import base64
import os
import socket
import struct
import sys
import time


def hold(port, release_ms):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", port))
    s.listen(8)
    print("HOLDING", flush=True)
    deadline = None if release_ms is None else time.time() + release_ms / 1000.0
    s.settimeout(0.05)
    while True:
        if deadline is not None and time.time() >= deadline:
            s.close()
            print("RELEASED", flush=True)
            time.sleep(30)
            return
        try:
            c, _ = s.accept()
            c.close()
        except socket.timeout:
            pass


def handshake(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    key = base64.b64encode(os.urandom(16)).decode()
    req = ("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (port, key))
    s.sendall(req.encode())
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(4096)
        if not chunk:
            raise RuntimeError("no handshake answer")
        data += chunk
    if b" 101 " not in data.split(b"\r\n")[0]:
        raise RuntimeError("handshake refused")
    return s


def masked(opcode, payload, fin=True, mask=True, announce=None):
    length = len(payload) if announce is None else announce
    head = bytes([(0x80 if fin else 0) | opcode])
    mbit = 0x80 if mask else 0
    if length < 126:
        head += bytes([mbit | length])
    elif length < 65536:
        head += bytes([mbit | 126]) + struct.pack("!H", length)
    else:
        head += bytes([mbit | 127]) + struct.pack("!Q", length)
    if not mask:
        return head + payload
    key = os.urandom(4)
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


def wait_closed(s, seconds):
    s.settimeout(seconds)
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return True
    except socket.timeout:
        return False
    except OSError:
        return True


def frame(port, kind):
    s = handshake(port)
    if kind == "reserved":
        s.sendall(masked(0x3, b"reserved opcode"))
    elif kind == "short":
        # Announces 100 bytes, sends 10, then ends the stream.
        s.sendall(masked(0x1, b"0123456789", announce=100)[:2 + 4 + 10])
        s.shutdown(socket.SHUT_WR)
    elif kind == "unmasked":
        s.sendall(masked(0x1, b"unmasked text", mask=False))
    elif kind == "huge":
        s.sendall(masked(0x1, b"", announce=17 * 1024 * 1024)[:2 + 8])
    # Frames the server takes leave the connection open: a short look is enough for those.
    seconds = 1.5 if kind in ("reserved", "unmasked") else 10
    print("CLOSED" if wait_closed(s, seconds) else "OPEN", flush=True)


def body(port, size):
    s = socket.create_connection(("127.0.0.1", port), timeout=20)
    head = ("POST /big HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n"
            % size)
    s.sendall(head.encode())
    sent = 0
    piece = b"x" * 65536
    try:
        while sent < size:
            n = min(len(piece), size - sent)
            s.sendall(piece[:n])
            sent += n
    except OSError:
        pass
    s.settimeout(20)
    data = b""
    try:
        while b"\r\n" not in data:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    if not data:
        print("CLOSED", flush=True)
    else:
        print("STATUS %s" % data.split(b" ")[1].decode(), flush=True)


if __name__ == "__main__":
    mode, port = sys.argv[1], int(sys.argv[2])
    try:
        if mode == "hold":
            hold(port, int(sys.argv[3]) if len(sys.argv) > 3 else None)
        elif mode == "frame":
            frame(port, sys.argv[3])
        elif mode == "body":
            body(port, int(sys.argv[3]))
    except Exception as e:  # noqa: BLE001 - reported to the test
        print("FAILED %s" % e, flush=True)
        sys.exit(2)
