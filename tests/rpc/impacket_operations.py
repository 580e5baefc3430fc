#!/usr/bin/python3
"""Makes a list of calls of the mail store interface with impacket, an independent DCE/RPC
client, over the Unix socket of the pipe endpoint or over TCP, and prints what came back.

Standard input: a JSON list of calls, each {"op": N, "args": [...]}, the arguments in the
order of the interface (numbers as numbers, strings as lists of UTF-16 units without the
terminator). Standard output: a JSON list of answers, each {"result": N} with, where the
operation has them, "name" (text), "processId", "length", "value" and "buffer" (the
buffer's units). Exit status 0 when every call went through."""

import argparse
import json
import socket
import sys

from impacket.dcerpc.v5 import transport
from impacket.dcerpc.v5.dtypes import LONG, USHORT, WSTR
from impacket.dcerpc.v5.ndr import NDRCALL, NDRUniConformantArray, NDRUniFixedArray, NDRUSHORT
from impacket.uuid import uuidtup_to_bin

UUID = '461e441f-860d-4091-9a95-a51f4222a35a'


class UnixTransport(transport.TCPTransport):
    """impacket's stream transport over a Unix socket instead of TCP."""

    def __init__(self, path):
        transport.TCPTransport.__init__(self, 'localhost', 0)
        self._path = path

    def connect(self):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(120)
        s.connect(self._path)
        self._TCPTransport__socket = s
        return 1


class UNITS(WSTR):
    """A conformant wide string of any 16-bit units (lone surrogates and zero units too)."""

    def __setitem__(self, key, value):
        if key == 'Data':
            self.fields[key] = value.encode('utf-16le', 'surrogatepass')
            self.fields['MaximumCount'] = None
            self.fields['ActualCount'] = None
            self.data = None
        else:
            WSTR.__setitem__(self, key, value)


class NAME200(NDRUniFixedArray):
    def getDataLen(self, data, offset=0):
        return 200


class WCHAR_BUFFER(NDRUniConformantArray):
    item = NDRUSHORT


class ResultOnly(NDRCALL):
    structure = (('ErrorCode', USHORT),)


class BufferResponse(NDRCALL):
    structure = (('buffer', WCHAR_BUFFER), ('length', LONG), ('ErrorCode', USHORT))


class BufferValueResponse(NDRCALL):
    structure = (('buffer', WCHAR_BUFFER), ('length', LONG), ('value', LONG), ('ErrorCode', USHORT))


class NameResponse(NDRCALL):
    structure = (('name', NAME200), ('ErrorCode', USHORT))


class ProcessIdResponse(NDRCALL):
    structure = (('processId', LONG), ('ErrorCode', USHORT))


# The in parameters of each operation (name, type) and its response.
OPERATIONS = {
    0: ((('length', LONG),), NameResponse),
    1: ((), ProcessIdResponse),
    2: ((), ResultOnly),
    3: ((('userId', LONG), ('bufferSize', LONG)), BufferResponse),
    4: ((('userId', LONG), ('payload', UNITS)), ResultOnly),
    5: ((('subject', UNITS), ('body', UNITS), ('recipients', UNITS)), ResultOnly),
    6: ((('unused', UNITS), ('bufferSize', LONG)), BufferResponse),
    7: ((('userId', LONG), ('payload', UNITS), ('bufferSize', LONG)), BufferResponse),
    8: ((('userId', LONG), ('bufferSize', LONG)), BufferResponse),
    9: ((('firstPart', UNITS), ('secondPart', UNITS)), ResultOnly),
    10: ((('userId', LONG), ('bufferSize', LONG)), BufferResponse),
    11: ((('server', UNITS),), ResultOnly),
    12: ((('smtpAddress', UNITS),), ResultOnly),
    13: ((('addressBook', UNITS), ('bufferSize', LONG)), BufferValueResponse),
    14: ((('userId', LONG), ('bufferSize', LONG)), BufferResponse),
}


def request_class(opnum):
    params, _ = OPERATIONS[opnum]
    return type('Op%d' % opnum, (NDRCALL,), {'opnum': opnum, 'structure': params})


def buffer_units(resp):
    items = resp['buffer']
    if not isinstance(items, list):
        items = items['Data']
    return [u['Data'] if isinstance(u, NDRUSHORT) else u for u in items]


def make_call(dce, call):
    opnum = call['op']
    params, response = OPERATIONS[opnum]
    request = request_class(opnum)()
    for (name, kind), arg in zip(params, call['args']):
        request[name] = ''.join(chr(u) for u in arg) + '\x00' if kind is UNITS else arg
    dce.call(opnum, request)
    resp = response(dce.recv())
    answer = {'result': resp['ErrorCode']}
    if response is NameResponse:
        raw = b''.join(resp['name']) if isinstance(resp['name'], list) else bytes(resp['name'])
        answer['name'] = raw.split(b'\x00')[0].decode('latin-1')
    if response is ProcessIdResponse:
        answer['processId'] = resp['processId']
    if response in (BufferResponse, BufferValueResponse):
        answer['length'] = resp['length']
        answer['buffer'] = buffer_units(resp)
    if response is BufferValueResponse:
        answer['value'] = resp['value']
    return answer


def main():
    parser = argparse.ArgumentParser()
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument('--unix')
    where.add_argument('--tcp', type=int)
    args = parser.parse_args()
    calls = json.load(sys.stdin)
    if args.unix:
        t = UnixTransport(args.unix)
    else:
        t = transport.DCERPCTransportFactory('ncacn_ip_tcp:127.0.0.1[%d]' % args.tcp)
    dce = t.get_dce_rpc()
    dce.connect()
    dce.bind(uuidtup_to_bin((UUID, '0.1')))
    answers = [make_call(dce, c) for c in calls]
    dce.disconnect()
    json.dump(answers, sys.stdout)
    return 0


if __name__ == '__main__':
    sys.exit(main())
