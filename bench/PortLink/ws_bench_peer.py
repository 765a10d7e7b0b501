"""Loopback WebSocket peer for the message client's benchmark.

ws_bench_peer.py server PORT      answers every text with "a"; prints "READY <port>"
ws_bench_peer.py client PORT N    sends N texts to the server and waits for the N answers;
                                  prints "ELAPSED <seconds>" (connection set-up not counted)
"""
import asyncio
import sys
import time

import websockets


def text(i):
    return "queued text number %06d with a little payload" % i


async def answer(ws, path=None):
    try:
        async for _ in ws:
            await ws.send("a")
    except websockets.ConnectionClosed:
        pass


async def serve(port):
    async with websockets.serve(answer, "127.0.0.1", port, ping_interval=None, close_timeout=0.3):
        print("READY %d" % port, flush=True)
        await asyncio.Future()


async def client(port, count):
    async with websockets.connect("ws://127.0.0.1:%d/" % port, ping_interval=None) as ws:
        start = time.perf_counter()

        async def send_all():
            for i in range(count):
                await ws.send(text(i))

        async def read_all():
            for _ in range(count):
                await ws.recv()

        await asyncio.gather(send_all(), read_all())
        elapsed = time.perf_counter() - start
    print("ELAPSED %.6f" % elapsed, flush=True)


if __name__ == "__main__":
    port = int(sys.argv[2])
    if sys.argv[1] == "server":
        try:
            asyncio.run(serve(port))
        except OSError as e:
            print("FAILED %s" % e, flush=True)
            sys.exit(2)
    else:
        asyncio.run(client(port, int(sys.argv[3])))
