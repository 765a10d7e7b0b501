"""An independent WebSocket client (python3-websockets) for the stand-in's WebSocket routes.

Usage: ws_client.py URL MODE [CAFILE]
Sends "hello", prints "GOT <text>" for the answer, then by MODE:
  client-close  closes with 4001 "bye" and prints "CLOSED <code the server answered with>"
  server-close  waits for the server to close and prints "SERVER-CLOSED <code>"
Every wait is bounded; a failure prints "FAILED <reason>" and exits 1.
"""
import asyncio
import ssl
import sys

import websockets

BOUND = 10


async def run(url, mode, cafile):
    context = None
    if url.startswith("wss:"):
        context = ssl.create_default_context(cafile=cafile)
    async with websockets.connect(url, ssl=context, open_timeout=BOUND, close_timeout=BOUND) as ws:
        await ws.send("hello")
        got = await asyncio.wait_for(ws.recv(), BOUND)
        print("GOT " + got, flush=True)
        if mode == "client-close":
            await ws.close(code=4001, reason="bye")
            print("CLOSED %d" % ws.close_code, flush=True)
        else:
            try:
                await asyncio.wait_for(ws.recv(), BOUND)
                print("FAILED a message instead of the close", flush=True)
                return 1
            except websockets.ConnectionClosed as closed:
                print("SERVER-CLOSED %d" % closed.rcvd.code, flush=True)
    return 0


def main():
    url, mode = sys.argv[1], sys.argv[2]
    cafile = sys.argv[3] if len(sys.argv) > 3 else None
    try:
        return asyncio.run(run(url, mode, cafile))
    except Exception as e:  # noqa: BLE001 - the test reads the reason
        print("FAILED %r" % e, flush=True)
        return 1


if __name__ == "__main__":
    sys.exit(main())
