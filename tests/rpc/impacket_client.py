#!/usr/bin/python3
"""Calls every operation of the mail store interface with impacket, an independent DCE/RPC
client, over the Unix socket of the pipe endpoint and over TCP, and checks the answers
byte for byte. Exit status 0 when every check held; the failures go to standard error."""

import argparse
import sys

from impacket.dcerpc.v5 import transport
from impacket.dcerpc.v5.dtypes import LONG, USHORT, WSTR
from impacket.dcerpc.v5.ndr import NDRCALL, NDRUSHORT
from impacket.dcerpc.v5.rpcrt import DCERPCException
from impacket.uuid import uuidtup_to_bin

from impacket_operations import NAME200, WCHAR_BUFFER, UnixTransport

UUID = '461e441f-860d-4091-9a95-a51f4222a35a'
PAYLOAD = '<x a="1"/>\x00after zero \U0001F600'
failures = []


def check(what, got, want):
    if got != want:
        failures.append('%s: got %r, want %r' % (what, got, want))


def expected_payload(opnum, user, extra=''):
    return '<op%d user=%d>%s\u00e9\u4e2d\U0001F600</op>' % (opnum, user, extra)


def units(text):
    data = text.encode('utf-16le')
    return [int.from_bytes(data[i:i + 2], 'little') for i in range(0, len(data), 2)]


def ws(text):
    return text + '\x00'


class GetServiceName(NDRCALL):
    opnum = 0
    structure = (('length', LONG),)


class GetServiceNameResponse(NDRCALL):
    structure = (('name', NAME200), ('ErrorCode', USHORT))


class GetServiceProcessId(NDRCALL):
    opnum = 1
    structure = ()


class GetServiceProcessIdResponse(NDRCALL):
    structure = (('processId', LONG), ('ErrorCode', USHORT))


class RefreshAddressLookupEntries(NDRCALL):
    opnum = 2
    structure = ()


class ResultOnly(NDRCALL):
    structure = (('ErrorCode', USHORT),)


RefreshAddressLookupEntriesResponse = ResultOnly


class BufferResponse(NDRCALL):
    structure = (('buffer', WCHAR_BUFFER), ('length', LONG), ('ErrorCode', USHORT))


class GetPersonalEmailFoldersForRedirection(NDRCALL):
    opnum = 3
    structure = (('userId', LONG), ('bufferSize', LONG))


GetPersonalEmailFoldersForRedirectionResponse = BufferResponse


class SetPersonalEmailFoldersForRedirection(NDRCALL):
    opnum = 4
    structure = (('userId', LONG), ('payload', WSTR))


SetPersonalEmailFoldersForRedirectionResponse = ResultOnly


class SendEmailMessage(NDRCALL):
    opnum = 5
    structure = (('subject', WSTR), ('body', WSTR), ('recipients', WSTR))


SendEmailMessageResponse = ResultOnly


class GetPublicFoldersList(NDRCALL):
    opnum = 6
    structure = (('unused', WSTR), ('bufferSize', LONG))


GetPublicFoldersListResponse = BufferResponse


class CheckUserPermissionsOnFolders(NDRCALL):
    opnum = 7
    structure = (('userId', LONG), ('payload', WSTR), ('bufferSize', LONG))


CheckUserPermissionsOnFoldersResponse = BufferResponse


class GetUserPrivateFolders(NDRCALL):
    opnum = 8
    structure = (('userId', LONG), ('bufferSize', LONG))


GetUserPrivateFoldersResponse = BufferResponse


class ValidatePublicFolderPresent(NDRCALL):
    opnum = 9
    structure = (('firstPart', WSTR), ('secondPart', WSTR))


ValidatePublicFolderPresentResponse = ResultOnly


class GetPersonalAddressBookList(NDRCALL):
    opnum = 10
    structure = (('userId', LONG), ('bufferSize', LONG))


GetPersonalAddressBookListResponse = BufferResponse


class ValidateServerExists(NDRCALL):
    opnum = 11
    structure = (('server', WSTR),)


ValidateServerExistsResponse = ResultOnly


class AddAddressLookupEntry(NDRCALL):
    opnum = 12
    structure = (('smtpAddress', WSTR),)


AddAddressLookupEntryResponse = ResultOnly


class ValidateAddressBookDomain(NDRCALL):
    opnum = 13
    structure = (('addressBook', WSTR), ('bufferSize', LONG))


class ValidateAddressBookDomainResponse(NDRCALL):
    structure = (('buffer', WCHAR_BUFFER), ('length', LONG), ('value', LONG), ('ErrorCode', USHORT))


class GetAvailableServers(NDRCALL):
    opnum = 14
    structure = (('userId', LONG), ('bufferSize', LONG))


GetAvailableServersResponse = BufferResponse


def call(dce, request):
    return dce.request(request, checkError=False)


def buffer_units(resp):
    items = resp['buffer']
    if not isinstance(items, list):
        items = items['Data']
    return [u['Data'] if isinstance(u, NDRUSHORT) else u for u in items]


def exercise(name, make_transport, label, pid):
    t = make_transport()
    dce = t.get_dce_rpc()
    dce.connect()
    try:
        dce.bind(uuidtup_to_bin((UUID, '0.2')))
        failures.append('%s: version 0.2 was accepted' % name)
    except DCERPCException:
        pass
    dce.disconnect()

    dce = make_transport().get_dce_rpc()
    dce.connect()
    dce.bind(uuidtup_to_bin((UUID, '0.1')))

    r = GetServiceName()
    r['length'] = 199
    resp = call(dce, r)
    check(name + ' op0 result', resp['ErrorCode'], 0)
    raw = b''.join(resp['name']) if isinstance(resp['name'], list) else bytes(resp['name'])
    check(name + ' op0 name', raw.split(b'\x00')[0].decode(), label)
    check(name + ' op0 length', len(raw), 200)
    r['length'] = 200
    check(name + ' op0 length 200', call(dce, r)['ErrorCode'], 3)

    resp = call(dce, GetServiceProcessId())
    check(name + ' op1', (resp['ErrorCode'], resp['processId']), (0, pid))

    check(name + ' op2', call(dce, RefreshAddressLookupEntries())['ErrorCode'], 0)

    r = SetPersonalEmailFoldersForRedirection()
    r['userId'] = 17
    r['payload'] = ws(PAYLOAD)
    check(name + ' op4', call(dce, r)['ErrorCode'], 0)

    r = SendEmailMessage()
    r['subject'] = ws('Subject \u00e9')
    r['body'] = ws('')
    r['recipients'] = ws('a@x;b@y')
    check(name + ' op5', call(dce, r)['ErrorCode'], 0)

    r = ValidatePublicFolderPresent()
    r['firstPart'] = ws('first')
    r['secondPart'] = ws('second')
    check(name + ' op9', call(dce, r)['ErrorCode'], 0)

    r = ValidateServerExists()
    r['server'] = ws('srv')
    check(name + ' op11', call(dce, r)['ErrorCode'], 0)

    r = AddAddressLookupEntry()
    r['smtpAddress'] = ws('a@x')
    check(name + ' op12', call(dce, r)['ErrorCode'], 0)

    def buffer_op(request_class, opnum, user, extra, fill, ok=0, short=7, value=None):
        want = units(expected_payload(opnum, user, extra))
        n = len(want)
        for size, result in ((0, short), (n - 1, short), (n, ok)):
            r = request_class()
            fill(r)
            r['bufferSize'] = size
            resp = call(dce, r)
            tag = '%s op%d size %d' % (name, opnum, size)
            check(tag + ' result', resp['ErrorCode'], result)
            check(tag + ' length', resp['length'], n)
            got = buffer_units(resp)
            check(tag + ' buffer', got, want if size == n else [0] * size)
            if value is not None:
                check(tag + ' value', resp['value'], value)

    def user(u):
        def fill(r):
            r['userId'] = u
        return fill

    buffer_op(GetPersonalEmailFoldersForRedirection, 3, 3, '', user(3))
    buffer_op(GetPublicFoldersList, 6, 0, '', lambda r: r.__setitem__('unused', ws('ignored')))

    def fill7(r):
        r['userId'] = 7
        r['payload'] = ws(PAYLOAD)
    buffer_op(CheckUserPermissionsOnFolders, 7, 7, PAYLOAD, fill7)
    buffer_op(GetUserPrivateFolders, 8, 8, '', user(8))
    buffer_op(GetPersonalAddressBookList, 10, 10, '', user(10))
    buffer_op(ValidateAddressBookDomain, 13, 0, 'book', lambda r: r.__setitem__('addressBook', ws('book')),
              ok=5, short=5, value=4242)
    buffer_op(GetAvailableServers, 14, 14, '', user(14))

    # An operation number beyond the interface is a fault.
    try:
        dce.call(15, b'')
        dce.recv()
        failures.append(name + ': operation 15 was answered')
    except DCERPCException as e:
        check(name + ' op15 fault', 'nca_s_op_rng_error' in str(e), True)
    dce.disconnect()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--unix', required=True)
    parser.add_argument('--tcp', type=int, required=True)
    parser.add_argument('--label', required=True)
    parser.add_argument('--pid', type=int, required=True)
    args = parser.parse_args()
    exercise('unix', lambda: UnixTransport(args.unix), args.label, args.pid)
    exercise('tcp', lambda: transport.DCERPCTransportFactory('ncacn_ip_tcp:127.0.0.1[%d]' % args.tcp),
             args.label, args.pid)
    for f in failures:
        print(f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
