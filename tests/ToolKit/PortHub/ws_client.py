"""Scripted python3-websockets client of the message server's tests.

Usage: ws_client.py PORT STEP...
Steps run in order on one connection to ws://127.0.0.1:PORT/:
  send:TEXT    send a text frame
  ping:DATA    send a ping frame with that payload
  keepalive:MS (first step only) ping every MS ms and end the connection when a pong is 1 s late
  recv:N       receive N messages, printing "GOT <text>" for each (60 s limit per message)
  recvhead:N   the same, printing "GOT <text up to its first '|'>"
  quiet:MS     wait MS ms; print "GOT <text>" for anything that arrives (a pong is not a message)
  pong:MS      wait MS ms for a pong to the last ping; print "PONG" or "NOPONG"
  close        send a close frame and wait for the connection to end
  hold:MS      keep the connection open MS ms, reading nothing
Prints "OPEN" once connected and "DONE" at the end; "CLOSED <code>" when the server ends the
connection, "FAILED <reason>" when the handshake or a step fails.
"""
import asyncio
import sys

import websockets

# Longest wait for one message: generous, the test bounds its own wait.
RECV_LIMIT = 60


async def run(port, steps):
    ping_interval = None
    if steps and steps[0].startswith("keepalive:"):
        ping_interval = int(steps.pop(0).partition(":")[2]) / 1000.0
    try:
        ws = await websockets.connect("ws://127.0.0.1:%d/" % port, ping_interval=ping_interval, ping_timeout=1,
                                      max_size=None, close_timeout=1, open_timeout=30)
    except Exception as e:  # noqa: BLE001 - any handshake failure is reported the same way
        print("FAILED %s" % e, flush=True)
        return
    print("OPEN", flush=True)
    pong = None
    try:
        for step in steps:
            kind, _, arg = step.partition(":")
            if kind == "send":
                await ws.send(arg)
            elif kind == "ping":
                pong = await ws.ping(arg.encode())
            elif kind == "recv":
                for _ in range(int(arg)):
                    msg = await asyncio.wait_for(ws.recv(), RECV_LIMIT)
                    print("GOT %s" % msg, flush=True)
            elif kind == "recvhead":
                for _ in range(int(arg)):
                    msg = await asyncio.wait_for(ws.recv(), RECV_LIMIT)
                    print("GOT %s" % msg.partition("|")[0], flush=True)
            elif kind == "quiet":
                try:
                    while True:
                        msg = await asyncio.wait_for(ws.recv(), int(arg) / 1000.0)
                        print("GOT %s" % msg, flush=True)
                except asyncio.TimeoutError:
                    pass
            elif kind == "pong":
                try:
                    await asyncio.wait_for(pong, int(arg) / 1000.0)
                    print("PONG", flush=True)
                except asyncio.TimeoutError:
                    print("NOPONG", flush=True)
            elif kind == "close":
                await ws.close()
            elif kind == "hold":
                await asyncio.sleep(int(arg) / 1000.0)
    except websockets.ConnectionClosed as e:
        print("CLOSED %s" % e.code, flush=True)
    except asyncio.TimeoutError:
        print("FAILED timeout", flush=True)
    print("DONE", flush=True)
    try:
        await ws.close()
    except Exception:  # noqa: BLE001
        pass


if __name__ == "__main__":
    asyncio.run(run(int(sys.argv[1]), sys.argv[2:]))
