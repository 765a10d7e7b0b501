"""Raw-socket peers of the message server's tests.

Usage:
  raw_peer.py hold PORT          listen on 127.0.0.1:PORT (no address reuse), print "HOLDING", then
                                 accept and close connections until killed
  raw_peer.py hold PORT MS       the same, but give the port up after MS ms ("RELEASED")
  raw_peer.py frame PORT KIND    WebSocket handshake, then send one bad frame of KIND (reserved,
                                 short, unmasked, huge) and report "CLOSED" when the server ends the
                                 connection in time (10 s, 1.5 s for frames it takes), else "OPEN"
  raw_peer.py body PORT BYTES    POST a body of BYTES bytes with its length announced; print the
                                 status line ("STATUS <code> <reason>") or "CLOSED"
  raw_peer.py still PORT         WebSocket handshake with a small receive buffer, send the text
                                 "still here", print "READY", then never read: "ENDED" when the
                                 server ends the connection (30 s limit), else "OPEN"
  raw_peer.py slow PORT BYTES    the same with a receive buffer of BYTES and the text "slow here",
                                 then read up to BYTES bytes every 100 ms: "ENDED <bytes read>"
                                 when the server ends the connection
                                 (60 s limit), else "OPEN"
  raw_peer.py ping PORT          WebSocket handshake; a ping of 125 bytes and an empty one, each
                                 reported "PONG <size> SAME|DIFFERENT" or "NOPONG"; an unasked pong;
                                 the text "after pings"; then a ping of 126 bytes, which the server
                                 answers by ending the connection: "LONG CLOSED" or "LONG OPEN"; "DONE"
  raw_peer.py loris PORT SILENT SLOW BLANK SECONDS
                                 open SILENT connections that send nothing, SLOW ones that send a
                                 request line and then one header line every 500 ms, and BLANK ones
                                 that send blank lines and then one byte of a request line every
                                 500 ms; print "READY"; for SECONDS print "CLOSED <kind> <ms>" for
                                 each one the server closes (ms since its connection), then
                                 "STILL <open count>" and "DONE"; SIGUSR1 ends the SECONDS early
  raw_peer.py slowbody PORT      POST with a 100-byte body announced, then one body byte every
                                 200 ms: "ENDED <ms since the headers>" when the server ends the
                                 connection, "STATUS <code>" if it answers (20 s limit)
"""
import base64
import os
import select
import signal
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


def handshake(port, rcvbuf=None):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if rcvbuf:
        # Set before connecting, so the window the server sees stays small.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.settimeout(10)
    s.connect(("127.0.0.1", port))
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
        status = data.split(b"\r\n")[0].split(b" ", 1)[1]
        print("STATUS %s" % status.decode(), flush=True)


def ended(s, seconds):
    """Waits, without reading, for the server to end the connection."""
    p = select.poll()
    p.register(s, select.POLLRDHUP | select.POLLHUP | select.POLLERR)
    return bool(p.poll(seconds * 1000))


def still(port):
    s = handshake(port, rcvbuf=4096)
    s.sendall(masked(0x1, b"still here"))
    print("READY", flush=True)
    print("ENDED" if ended(s, 30) else "OPEN", flush=True)


def slow(port, size):
    # Room for a whole read each time; the fixed size also stops the buffer growing on its own.
    s = handshake(port, rcvbuf=max(size, 4096))
    s.sendall(masked(0x1, b"slow here"))
    print("READY", flush=True)
    got = 0
    deadline = time.time() + 60
    s.settimeout(0.1)
    while time.time() < deadline:
        time.sleep(0.1)
        try:
            chunk = s.recv(size)
        except socket.timeout:
            continue
        except OSError:
            break
        if not chunk:
            break
        got += len(chunk)
    else:
        print("OPEN", flush=True)
        return
    print("ENDED %d" % got, flush=True)


def read_frame(s, seconds):
    """One unmasked frame from the server: (opcode, payload), or None when the connection ended or
    nothing came in time."""
    s.settimeout(seconds)

    def take(n):
        data = b""
        while len(data) < n:
            chunk = s.recv(n - len(data))
            if not chunk:
                raise ConnectionError("closed")
            data += chunk
        return data

    try:
        b0, b1 = take(2)
        length = b1 & 0x7F
        if length == 126:
            length = struct.unpack("!H", take(2))[0]
        elif length == 127:
            length = struct.unpack("!Q", take(8))[0]
        return b0 & 0x0F, take(length)
    except (OSError, ConnectionError):
        return None


def ping(port):
    s = handshake(port)
    for payload in (bytes(range(125)), b""):
        s.sendall(masked(0x9, payload))
        frame = read_frame(s, 3)
        if frame is None or frame[0] != 0xA:
            print("NOPONG", flush=True)
        else:
            print("PONG %d %s" % (len(payload), "SAME" if frame[1] == payload else "DIFFERENT"), flush=True)
    s.sendall(masked(0xA, b"unasked"))
    s.sendall(masked(0x1, b"after pings"))
    s.sendall(masked(0x9, b"x" * 126))
    print("LONG %s" % ("CLOSED" if wait_closed(s, 5) else "OPEN"), flush=True)
    print("DONE", flush=True)


def loris(port, silent, slow_count, blank, seconds):
    # The test signals once it no longer needs the sockets held, rather than sitting out SECONDS.
    released = []
    signal.signal(signal.SIGUSR1, lambda signum, frame: released.append(signum))
    conns = []  # [socket, kind, connected at, bytes sent]
    for kind, count in (("silent", silent), ("slow", slow_count), ("blank", blank)):
        for _ in range(count):
            c = socket.create_connection(("127.0.0.1", port), timeout=10)
            if kind == "slow":
                c.sendall(b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            elif kind == "blank":
                c.sendall(b"\r\n\r\n")
            conns.append([c, kind, time.time(), 0])
    print("READY", flush=True)
    end = time.time() + seconds
    next_drip = time.time() + 0.5
    request = b"GET / HTTP/1.1\r\n"
    open_conns = list(conns)
    while time.time() < end and open_conns and not released:
        readable, _, _ = select.select([c[0] for c in open_conns], [], [], 0.05)
        for sock in readable:
            conn = next(c for c in open_conns if c[0] is sock)
            try:
                gone = sock.recv(1, socket.MSG_DONTWAIT) == b""
            except BlockingIOError:
                gone = False
            except OSError:
                gone = True
            if gone:
                print("CLOSED %s %d" % (conn[1], (time.time() - conn[2]) * 1000), flush=True)
                open_conns.remove(conn)
        if time.time() >= next_drip:
            next_drip += 0.5
            for conn in open_conns:
                try:
                    if conn[1] == "slow":
                        conn[0].send(b"X-Drip-%d: a\r\n" % conn[3])
                    elif conn[1] == "blank":
                        conn[0].send(request[conn[3] % len(request):][:1])
                    conn[3] += 1
                except OSError:
                    pass
    print("STILL %d" % len(open_conns), flush=True)
    print("DONE", flush=True)


def slowbody(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=20)
    s.sendall(b"POST /slow HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n"
              b"Content-Length: 100\r\n\r\n")
    start = time.time()
    s.settimeout(0.2)
    while time.time() - start < 20:
        try:
            data = s.recv(4096)
            if data:
                print("STATUS %s" % data.split(b" ")[1].decode(), flush=True)
            else:
                print("ENDED %d" % ((time.time() - start) * 1000), flush=True)
            return
        except socket.timeout:
            pass
        except OSError:
            print("ENDED %d" % ((time.time() - start) * 1000), flush=True)
            return
        try:
            s.send(b"b")
        except OSError:
            print("ENDED %d" % ((time.time() - start) * 1000), flush=True)
            return
    print("OPEN", flush=True)


if __name__ == "__main__":
    mode, port = sys.argv[1], int(sys.argv[2])
    try:
        if mode == "hold":
            hold(port, int(sys.argv[3]) if len(sys.argv) > 3 else None)
        elif mode == "frame":
            frame(port, sys.argv[3])
        elif mode == "body":
            body(port, int(sys.argv[3]))
        elif mode == "still":
            still(port)
        elif mode == "slow":
            slow(port, int(sys.argv[3]))
        elif mode == "ping":
            ping(port)
        elif mode == "loris":
            loris(port, *(int(a) for a in sys.argv[3:7]))
        elif mode == "slowbody":
            slowbody(port)
    except Exception as e:  # noqa: BLE001 - reported to the test
        print("FAILED %s" % e, flush=True)
        sys.exit(2)
