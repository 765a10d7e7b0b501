#!/usr/bin/env python3
"""A hostile CalDAV server for the linked-calendar tests, on 127.0.0.1 only.

    hostile_dav.py --case NAME --ports FILE --log FILE [--cert FILE --key FILE] [--ics FILE]

Three listeners: "account" (the account's own server, plain HTTP), "other" (another origin,
plain HTTP) and, with a certificate, "tls" (HTTPS, named cal.b.localhost and cal.c.localhost).
When all are bound their ports go to the ports file as JSON. Every request, and every TLS
connection, is logged as one JSON line with the listener and the Authorization header it carried,
so that a test can see where a credential went. The case decides what the account's server
answers; everything else is a plain server with one calendar and one event.
"""
import argparse
import json
import os
import socket
import ssl
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DAV_HEAD = ('<?xml version="1.0" encoding="utf-8"?>\n<d:multistatus xmlns:d="DAV:" '
            'xmlns:c="urn:ietf:params:xml:ns:caldav" xmlns:cs="http://calendarserver.org/ns/">')
DAV_TAIL = '</d:multistatus>'
EVENT = ('BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//hostile//EN\r\nBEGIN:VEVENT\r\nUID:plain-1\r\n'
         'DTSTAMP:20240101T000000Z\r\nDTSTART:20240501T100000Z\r\nSUMMARY:plain\r\nEND:VEVENT\r\n'
         'END:VCALENDAR\r\n')

log_lock = threading.Lock()
log_file = None
ports = {}
args = None


def log(entry):
    with log_lock:
        log_file.write(json.dumps(entry) + '\n')
        log_file.flush()


def ok_response(href, props):
    return ('<d:response><d:href>%s</d:href><d:propstat><d:prop>%s</d:prop>'
            '<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>' % (href, props))


def calendar_props(name, tag='ctag-1'):
    return ('<d:displayname>%s</d:displayname><cs:getctag>%s</cs:getctag><c:supported-calendar-component-set>'
            '<c:comp name="VEVENT"/></c:supported-calendar-component-set>' % (name, tag))


def escape(text):
    return text.replace('&', '&amp;').replace('<', '&lt;').replace('>', '&gt;')


class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *unused):
        pass

    def body(self):
        length = int(self.headers.get('Content-Length') or 0)
        return self.rfile.read(length).decode('utf-8', 'replace') if length else ''

    def answer(self, status, text, headers=()):
        data = text.encode('utf-8')
        self.send_response(status)
        self.send_header('Content-Type', 'application/xml; charset=utf-8')
        self.send_header('Content-Length', str(len(data)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def stream(self, status, pieces):
        """Sends a chunked body piece by piece until the pieces end or the client goes."""
        self.send_response(status)
        self.send_header('Content-Type', 'application/xml; charset=utf-8')
        self.send_header('Transfer-Encoding', 'chunked')
        self.end_headers()
        sent = 0
        try:
            for piece in pieces:
                data = piece.encode('utf-8')
                self.wfile.write(b'%x\r\n%s\r\n' % (len(data), data))
                sent += len(data)
            self.wfile.write(b'0\r\n\r\n')
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            pass
        log({'listener': self.server.name, 'event': 'streamed', 'path': self.path, 'bytes': sent})
        self.close_connection = True

    def handle_one(self):
        body = self.body()
        log({'listener': self.server.name, 'method': self.command, 'path': self.path,
             'authorization': self.headers.get('Authorization')})
        if self.server.name == 'account':
            self.account(body)
        else:
            self.answer(404, 'nothing here')

    do_GET = do_POST = do_PUT = handle_one

    def do_PROPFIND(self):
        self.handle_one()

    def do_REPORT(self):
        self.handle_one()

    # ---- the account's server

    def account(self, body):
        case = args.case
        path = self.path
        if path in ('/.well-known/caldav', '/'):
            if case == 'redirect':
                other = 'http://localhost:%d/.well-known/caldav' % ports['other']
                return self.answer(307, '', [('Location', other)])
            principal = {
                'principal-at-host': '@localhost:%d/p/' % ports.get('other', 0),
                'principal-dot-host': '.evil.example/',
                'principal-longer-port': '1/p/',
            }.get(case, '/principal/')
            if case == 'deep-xml':
                inner = '<d:x>' * 100000 + '/principal/' + '</d:x>' * 100000
                return self.answer(207, DAV_HEAD + ok_response(path, '<d:current-user-principal>%s'
                                                                   '</d:current-user-principal>' % inner) + DAV_TAIL)
            return self.answer(207, DAV_HEAD + ok_response(path, '<d:current-user-principal><d:href>%s</d:href>'
                                                               '</d:current-user-principal>' % principal) + DAV_TAIL)
        if path == '/principal/':
            home = {
                'home-http-other-host': 'http://localhost:%d/home/' % ports.get('other', 0),
                'home-https-other-domain': 'https://cal.c.localhost:%d/home/' % ports.get('tls', 0),
                'home-https-same-domain': 'https://cal.b.localhost:%d/home/' % ports.get('tls', 0),
            }.get(case, '/home/')
            return self.answer(207, DAV_HEAD + ok_response(path, '<c:calendar-home-set><d:href>%s</d:href>'
                                                               '</c:calendar-home-set>' % home) + DAV_TAIL)
        if path == '/home/' and self.command == 'PROPFIND':
            if case == 'endless-reply':
                def endless():
                    yield DAV_HEAD
                    item = ok_response('/home/cal/', calendar_props('Work'))
                    while True:
                        yield item * 200
                return self.stream(207, endless())
            listed = ok_response('/home/', '<d:displayname>home</d:displayname>')
            if case == 'href-10mb':
                listed += ok_response('/home/' + 'h' * (10 * 1024 * 1024) + '/', calendar_props('Long'))
            listed += ok_response('/home/cal/', calendar_props('Work'))
            return self.answer(207, DAV_HEAD + listed + DAV_TAIL)
        if path == '/home/cal/' and self.command == 'REPORT':
            if 'calendar-multiget' in body:
                text = escape(open(args.ics).read()) if args.ics else escape(EVENT)
                return self.answer(207, DAV_HEAD + ok_response('/home/cal/e1.ics', '<d:getetag>"1"</d:getetag>'
                                                               '<c:calendar-data>%s</c:calendar-data>' % text)
                                   + DAV_TAIL)
            if case == 'million-hrefs':
                def million():
                    yield DAV_HEAD
                    for block in range(1000):
                        yield ''.join(ok_response('/home/cal/%d.ics' % (block * 1000 + i), '<d:getetag>1</d:getetag>')
                                      for i in range(1000))
                    yield DAV_TAIL
                return self.stream(207, million())
            return self.answer(207, DAV_HEAD + ok_response('/home/cal/e1.ics', '<d:getetag>"1"</d:getetag>')
                               + DAV_TAIL)
        return self.answer(404, 'not here')


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, name, port, context=None):
        self.name = name
        self.context = context
        super().__init__(('127.0.0.1', port), Handler)

    def finish_request(self, request, client_address):
        if self.context:
            log({'listener': self.name, 'event': 'connection'})
            try:
                request = self.context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError) as error:
                log({'listener': self.name, 'event': 'handshake failed', 'error': str(error)})
                return
        super().finish_request(request, client_address)


def bindable(port):
    probe = socket.socket()
    try:
        probe.bind(('127.0.0.1', port))
        return True
    except OSError:
        return False
    finally:
        probe.close()


def main():
    global args, log_file
    parser = argparse.ArgumentParser()
    parser.add_argument('--case', required=True)
    parser.add_argument('--ports', required=True)
    parser.add_argument('--log', required=True)
    parser.add_argument('--cert')
    parser.add_argument('--key')
    parser.add_argument('--ics')
    args = parser.parse_args()
    log_file = open(args.log, 'a')
    servers = []
    if args.case == 'principal-longer-port':
        # The account on port p and the other origin on port 10p+1, where a principal "1/p/"
        # written after "http://host:p" would lead.
        for p in range(2000, 6500):
            if bindable(p) and bindable(10 * p + 1):
                try:
                    account = Server('account', p)
                    other = Server('other', 10 * p + 1)
                except OSError:
                    continue
                servers += [account, other]
                break
    else:
        servers += [Server('account', 0), Server('other', 0)]
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        servers.append(Server('tls', 0, context))
    for server in servers:
        ports[server.name] = server.server_address[1]
        threading.Thread(target=server.serve_forever, daemon=True).start()
    with open(args.ports + '.part', 'w') as out:
        json.dump(ports, out)
    os.replace(args.ports + '.part', args.ports)
    # Until the test ends it.
    threading.Event().wait()


if __name__ == '__main__':
    main()
