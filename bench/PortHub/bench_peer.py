"""python3-websockets peers of the message server benchmark.

Clients (used against both servers):
  bench_peer.py sink PORT COUNT    say "hello", take COUNT texts, then say "done"
  bench_peer.py echo PORT COUNT    say "hello", send every text back, COUNT times
Reference server (does what the message server's host does, in the same run):
  bench_peer.py broadcast PORT CLIENTS COUNT
      waits for CLIENTS hellos, sends COUNT texts to every client, prints "ELAPSED <s>" once every
      client has said "done"
  bench_peer.py roundtrip PORT COUNT
      waits for one hello, then COUNT times sends a text and waits for its echo; prints
      "LATENCIES <ms>,<ms>,..."
Servers print "READY" once listening.
"""
import asyncio
import sys
import time

import websockets


def text(i):
    return "queued text number %06d with a little payload" % i


async def client(mode, port, count):
    try:
        await run_client(mode, port, count)
    except websockets.ConnectionClosed:
        pass


async def run_client(mode, port, count):
    async with websockets.connect("ws://127.0.0.1:%d/" % port, ping_interval=None, max_size=None,
                                  max_queue=None) as ws:
        await ws.send("hello")
        for _ in range(count):
            msg = await ws.recv()
            if mode == "echo":
                await ws.send(msg)
        if mode == "sink":
            await ws.send("done")
            await asyncio.sleep(0.2)


async def broadcast(port, clients, count):
    conns = []
    hellos = asyncio.Event()
    done = asyncio.Event()
    finished = [0]

    async def handle(ws, path=None):
        try:
            async for msg in ws:
                if msg == "hello":
                    conns.append(ws)
                    if len(conns) == clients:
                        hellos.set()
                elif msg == "done":
                    finished[0] += 1
                    if finished[0] == clients:
                        done.set()
        except websockets.ConnectionClosed:
            pass

    async with websockets.serve(handle, "127.0.0.1", port, ping_interval=None, max_size=None):
        print("READY", flush=True)
        await hellos.wait()
        texts = [text(i) for i in range(count)]
        start = time.perf_counter()
        for t in texts:
            # The host's SendMsg: the text is queued for every client.
            websockets.broadcast(conns, t)
            await asyncio.sleep(0)
        await done.wait()
        print("ELAPSED %.6f" % (time.perf_counter() - start), flush=True)


async def roundtrip(port, count):
    ready = asyncio.Event()
    box = {}
    echoes = asyncio.Queue()

    async def handle(ws, path=None):
        try:
            async for msg in ws:
                if msg == "hello":
                    box["ws"] = ws
                    ready.set()
                else:
                    echoes.put_nowait(msg)
        except websockets.ConnectionClosed:
            pass

    async with websockets.serve(handle, "127.0.0.1", port, ping_interval=None, max_size=None):
        print("READY", flush=True)
        await ready.wait()
        latencies = []
        for i in range(count):
            t = text(i)
            start = time.perf_counter()
            await box["ws"].send(t)
            while (await echoes.get()) != t:
                pass
            latencies.append((time.perf_counter() - start) * 1000.0)
        print("LATENCIES " + ",".join("%.4f" % x for x in latencies), flush=True)


if __name__ == "__main__":
    mode = sys.argv[1]
    port = int(sys.argv[2])
    if mode in ("sink", "echo"):
        asyncio.run(client(mode, port, int(sys.argv[3])))
    elif mode == "broadcast":
        asyncio.run(broadcast(port, int(sys.argv[3]), int(sys.argv[4])))
    elif mode == "roundtrip":
        asyncio.run(roundtrip(port, int(sys.argv[3])))
