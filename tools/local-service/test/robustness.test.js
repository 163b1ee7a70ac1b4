'use strict';
// Malformed, oversized and slow requests: each is refused on its own and the service goes on
// answering.

const assert = require('assert');
const fs = require('fs');
const http = require('http');
const path = require('path');
const test = require('node:test');
const {Service, temporaryFolder, exchange, envelope, relaySocket} = require('./support');

test('each malformed request is refused and the service goes on', async (t) => {
    const service = await Service.start(t, {testing: true, args: ['--head-timeout', '0.5']});
    const session = await service.account('one@example.com');
    const ws = await relaySocket(t, service.port, session);
    const big = '0'.repeat(64 * 1024);
    const cases = [
        ['a request line that is no address', () => exchange(service.port, 'GET //[ HTTP/1.1\r\nHost: x\r\n\r\n', /\r\n\r\n/),
            /^HTTP\/1\.1 400 /],
        ['an upgrade to no address', () => exchange(service.port,
            'GET //[ HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n'), /^HTTP\/1\.1 400 /],
        ['a body that is not JSON', () => exchange(service.port,
            'POST /v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n{"email": ', /\r\n\r\n/),
            /^HTTP\/1\.1 400 /],
        // Told in the head: answered before the rest is sent.
        ['a JSON body above 1 MiB by its length', () => exchange(service.port,
            `POST /v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: ${520 * 1024 * 1024}\r\n\r\n${big}`, /\r\n\r\n/),
            /^HTTP\/1\.1 413 /],
        ['a chunked JSON body above 1 MiB', () => new Promise((resolve) => {
            const request = http.request({host: '127.0.0.1', port: service.port, method: 'POST', path: '/v1/auth/login'},
                (response) => resolve(`HTTP/1.1 ${response.statusCode} `));
            request.on('error', () => {});
            for (let sent = 0; sent <= 2 * 1024 * 1024; sent += big.length) request.write(big);
        }), /^HTTP\/1\.1 413 /],
        ['an envelope header that outgrows its length field with the sender added', async () => {
            ws.send(envelope(session.device.id, 'x', {pad: 'p'.repeat(65535 - 60)}));
            return JSON.stringify(await ws.next((message) => message.type === 'error'));
        }, /"code":"header_too_large"/],
        ['a head that never ends', () => exchange(service.port, 'GET /healthz HTTP/1.1\r\nHost: x\r\n'),
            /^(HTTP\/1\.1 408 |$)/],
    ];
    for (const [name, send, expected] of cases) {
        await t.test(name, async () => {
            assert.match(await send(), expected);
            assert.ok(await service.healthy());
        });
    }
    // The relay socket of the oversized envelope still carries envelopes.
    ws.send(envelope(session.device.id, 'after'));
    assert.ok(await ws.next(Buffer.isBuffer));
});

test('a save that fails answers 500 and keeps the old file; nothing changed writes nothing', async (t) => {
    const home = temporaryFolder(t);
    const service = await Service.start(t, {home});
    const session = await service.signUp('new@example.com', 'desk');
    const file = path.join(service.stateFolder, 'state.json');
    const before = fs.readFileSync(file, 'utf8');
    const written = fs.statSync(file).ino;

    // Neither a refused sign-in, nor an unknown address, nor a rename to the same name writes.
    await service.expect(401, 'POST', '/v1/auth/login', {email: 'new@example.com', password: 'wrong', device: {}});
    await service.expect(404, 'POST', '/v1/nothing', {});
    await service.expect(200, 'PATCH', '/v1/me', {}, session.tokens.accessToken);
    assert.strictEqual(fs.statSync(file).ino, written);

    // A folder where the temporary file goes makes the write fail.
    const blocker = path.join(service.stateFolder, `.state.json.${service.child.pid}.tmp`);
    fs.mkdirSync(blocker);
    const failed = await service.call('PATCH', '/v1/me', {displayName: 'Renamed'}, session.tokens.accessToken);
    assert.strictEqual(failed.status, 500);
    assert.strictEqual(failed.body.error.code, 'not_saved');
    assert.strictEqual(fs.readFileSync(file, 'utf8'), before);
    fs.rmdirSync(blocker);
    await service.expect(200, 'PATCH', '/v1/me', {displayName: 'Again'}, session.tokens.accessToken);
    assert.match(fs.readFileSync(file, 'utf8'), /"displayName": "Again"/);
    assert.deepStrictEqual(fs.readdirSync(service.stateFolder).sort(), ['service.json', 'state.json']);
});
