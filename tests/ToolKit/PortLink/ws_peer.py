"""Scriptable WebSocket server on 127.0.0.1 for the message client's tests.

Usage: ws_peer.py PORT
Prints "READY <port>" once listening. Every text that is not a command is answered with
"ack:<text>"; commands start with "cmd:". Texts "quiet:<n>[:<padding>]" are not answered; the
connection notes n, and "cmd:seen" answers "seen:" with the noted numbers, comma-separated.
"""
import asyncio
import socket
import struct
import sys

import websockets

open_connections = 0


async def handle(ws, path=None):
    global open_connections
    open_connections += 1
    seen = []
    try:
        async for msg in ws:
            if isinstance(msg, bytes):
                msg = msg.decode("utf-8", "replace")
            if msg.startswith("quiet:"):
                seen.append(msg.split(":")[1])
                continue
            if not msg.startswith("cmd:"):
                await ws.send("ack:" + msg)
                continue
            cmd, _, arg = msg[4:].partition(":")
            if cmd == "echo":
                await ws.send(arg)
            elif cmd == "bin":
                await ws.send(b"a\x00b")
            elif cmd == "ping":
                await ws.ping(arg.encode())
            elif cmd == "big":
                await ws.send("x" * int(arg))
            elif cmd == "path":
                await ws.send("path:" + ws.path)
            elif cmd == "conns":
                await ws.send("conns:%d" % open_connections)
            elif cmd == "close":
                await ws.close()
                return
            elif cmd == "drop":
                ws.transport.close()
                return
            elif cmd == "seen":
                await ws.send("seen:" + ",".join(seen))
            elif cmd == "rst":
                # Stop reading at once and reset the connection.
                sock = ws.transport.get_extra_info("socket")
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                ws.transport.abort()
                return
    except websockets.ConnectionClosed:
        pass
    finally:
        open_connections -= 1


async def main(port):
    # A client that never answers our close frame is dropped after close_timeout.
    async with websockets.serve(handle, "127.0.0.1", port, close_timeout=0.3, ping_interval=None,
                                max_size=None):
        print("READY %d" % port, flush=True)
        await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main(int(sys.argv[1])))
    except OSError as e:
        print("FAILED %s" % e, flush=True)
        sys.exit(2)
