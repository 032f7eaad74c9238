"""The pyserial receiver: in_waiting until a header is there, then read() of
the header and the payload, sorting the payloads into two channels.

Usage: pyserial_receiver.py PORT EXPECTED0 EXPECTED1
Prints "ready" once the port is open, then "CPU_SECONDS CRC0 CRC1".
"""
import resource
import select
import sys
import zlib

import serial


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def main():
    port_name, expected = sys.argv[1], [int(sys.argv[2]), int(sys.argv[3])]
    port = serial.Serial(port_name, timeout=None)
    crc, received = [0, 0], [0, 0]
    print("ready", flush=True)
    start = cpu_seconds()
    while received[0] < expected[0] or received[1] < expected[1]:
        if port.in_waiting < 12:
            select.select([port], [], [], 0.1)
            continue
        header = port.read(12)
        channel = 1 if int.from_bytes(header[4:8], "little") == 1 else 0
        payload = port.read(int.from_bytes(header[8:12], "little"))
        crc[channel] = zlib.crc32(payload, crc[channel])
        received[channel] += len(payload)
    print(f"{cpu_seconds() - start:.6f} {crc[0]} {crc[1]}", flush=True)
    port.close()


if __name__ == "__main__":
    main()
