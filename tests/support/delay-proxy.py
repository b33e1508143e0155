#!/usr/bin/env python3
"""A loopback TCP proxy that adds a fixed one-way delay in each direction, for measuring how a
client behaves on a link with real round-trip time (this kernel has no netem).

usage: delay-proxy.py LISTEN_PORT TARGET_PORT ONE_WAY_MS [SECONDS]
Listens on 127.0.0.1:LISTEN_PORT (0: a port the system chooses, written to standard output as one
line once it listens), forwards every connection to 127.0.0.1:TARGET_PORT; every chunk
is delivered ONE_WAY_MS after it was read, in order, so the round trip grows by 2 x ONE_WAY_MS
while throughput stays unlimited. Ends by itself after SECONDS (default 600).
"""
import asyncio, sys, time

LISTEN, TARGET, DELAY = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]) / 1000.0
LIFETIME = float(sys.argv[4]) if len(sys.argv) > 4 else 600.0

async def pump(reader, writer):
    queue = asyncio.Queue()
    async def deliver():
        while True:
            due, data = await queue.get()
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            if data is None:
                break
            writer.write(data)
            await writer.drain()
        try:
            writer.write_eof()
        except (OSError, RuntimeError):
            pass
    task = asyncio.create_task(deliver())
    try:
        while True:
            data = await reader.read(65536)
            queue.put_nowait((time.monotonic() + DELAY, data or None))
            if not data:
                break
    except (ConnectionError, OSError):
        queue.put_nowait((time.monotonic(), None))
    await task

async def handle(client_reader, client_writer):
    try:
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", TARGET)
    except OSError:
        client_writer.close()
        return
    await asyncio.gather(pump(client_reader, server_writer), pump(server_reader, client_writer),
                         return_exceptions=True)
    for w in (client_writer, server_writer):
        w.close()

async def main():
    server = await asyncio.start_server(handle, "127.0.0.1", LISTEN)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await asyncio.sleep(LIFETIME)

asyncio.run(main())
