'use strict';
// Connections that one client holds cannot make the service unreachable for the others: idle
// ones give way to new ones, silent ones are closed, and relay sockets are capped per account,
// per address and in all.

const assert = require('assert');
const test = require('node:test');
const {Service, PASSWORD, device, rawConnection, upgrade} = require('./support');

// The held connections of four addresses fill every place the service has.
const HOLDERS = ['127.0.0.1', '127.0.0.2', '127.0.0.3', '127.0.0.4'];

// The raw WebSocket opening of a relay socket, so that the client answers no ping.
const upgradeRequest = (session) => 'GET /v1/ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n'
    + 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n'
    + `Authorization: Bearer ${session.tokens.accessToken}\r\n\r\n`;

// Signs in `count` devices of the account (or of a new one), each with a session of its own.
async function devices(service, email, count) {
    await service.account(email);
    return Promise.all(Array.from({length: count}, (unused, index) => service.expect(200, 'POST', '/v1/auth/login',
        {email, password: PASSWORD, device: device(`${email}-${index}`)})));
}

// Each held connection then asks: it is answered, or it was closed to make room.
async function answeredOnes(held) {
    const outcomes = await Promise.all(held.map((socket) => new Promise((resolve) => {
        socket.on('data', () => resolve(true));
        socket.ended.then(() => resolve(false));
        socket.write(`${socket.halfHead ? '' : 'GET /healthz HTTP/1.1\r\n'}Host: x\r\n\r\n`);
    })));
    return outcomes.filter(Boolean).length;
}

test('connections held without a request give way, so every address is still answered', async (t) => {
    const service = await Service.start(t, {testing: true, args: ['--quiet-timeout', '600']});
    const held = [];
    for (const address of HOLDERS)
        for (let index = 0; index < 128; ++index) held.push(rawConnection(t, service.port, address));
    await Promise.all(held.map((socket) => socket.connected));
    // Half a head does not make a connection busy either.
    for (const socket of held.slice(0, 64)) {
        socket.halfHead = true;
        socket.write('GET /healthz HTTP/1.1\r\n');
    }

    // Each of these was accepted after every held one, and answered.
    for (const address of [...HOLDERS, '127.0.0.5']) assert.ok(await service.healthy(address), address);
    const ws = await upgrade(t, service.port, await service.account('late@example.com'));
    assert.strictEqual(ws.status, 101);

    const answered = await answeredOnes(held);
    t.diagnostic(`${held.length - answered} of the ${held.length} held connections were closed to make room`);
    assert.ok(answered < held.length && answered > held.length / 2, `${answered} answered`);
});

test('an address that holds every place it may gets in by closing its oldest idle connection', async (t) => {
    const service = await Service.start(t, {testing: true, args: ['--quiet-timeout', '600']});
    const held = Array.from({length: 256}, () => rawConnection(t, service.port));
    await Promise.all(held.map((socket) => socket.connected));
    assert.ok(await service.healthy());
    await held[0].ended;
    assert.strictEqual(await answeredOnes(held.slice(1)), 255);
});

test('a connection that sends nothing is closed after the quiet time', async (t) => {
    // Long enough a head time-out that only the quiet time can close it.
    const service = await Service.start(t, {testing: true, args: ['--quiet-timeout', '0.2', '--head-timeout', '600']});
    const started = process.hrtime.bigint();
    const silent = rawConnection(t, service.port);
    await silent.ended;
    t.diagnostic(`closed after ${(Number(process.hrtime.bigint() - started) / 1e6).toFixed(0)} ms`);
    // One that asked is answered past the quiet time.
    const asking = rawConnection(t, service.port);
    await asking.connected;
    let answer = '';
    asking.on('data', (chunk) => {
        answer += chunk;
    });
    asking.write('GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n');
    await asking.ended;
    assert.match(answer, /^HTTP\/1\.1 200 /);
});

test('relay sockets are capped per account, per address and in all, and requests still pass', async (t) => {
    const service = await Service.start(t, {testing: true});
    const open = (sessions, address) => Promise.all(sessions.map((session) => upgrade(t, service.port, session, address)));
    const statuses = async (sessions, address) => new Set((await open(sessions, address)).map(({status}) => status));

    // 32 devices of one account; a 33rd is refused, a device already connected reconnects.
    const own = await devices(service, 'own@example.com', 33);
    const [first] = await open(own.slice(0, 1));
    assert.deepStrictEqual(await statuses(own.slice(1, 32)), new Set([101]));
    assert.deepStrictEqual(await statuses(own.slice(32)), new Set([429]));
    const replaced = new Promise((resolve) => first.ws.once('close', resolve));
    assert.deepStrictEqual(await statuses(own.slice(0, 1)), new Set([101]));
    assert.strictEqual(await replaced, 4001);

    // 128 from one address; its 129th is refused while another address connects.
    const second = [];
    for (let account = 0; account < 5; ++account) second.push(...await devices(service, `second${account}@example.com`, 26));
    assert.deepStrictEqual(await statuses(second.slice(0, 128), '127.0.0.2'), new Set([101]));
    assert.deepStrictEqual(await statuses(second.slice(128, 129), '127.0.0.2'), new Set([429]));
    assert.deepStrictEqual(await statuses(second.slice(129, 130), '127.0.0.3'), new Set([101]));

    // 384 in all: then none more from anywhere, yet requests and sign-ins are answered.
    const more = [];
    for (let account = 0; account < 8; ++account) more.push(...await devices(service, `more${account}@example.com`, 28));
    assert.deepStrictEqual(await statuses(more.slice(0, 95), '127.0.0.3'), new Set([101]));
    assert.deepStrictEqual(await statuses(more.slice(95, 223), '127.0.0.4'), new Set([101]));
    assert.deepStrictEqual(await statuses(more.slice(223, 224), '127.0.0.5'), new Set([429]));
    assert.ok(await service.healthy('127.0.0.5'));
    await service.expect(200, 'POST', '/v1/auth/login', {email: 'own@example.com', password: PASSWORD, device: device('x')});
});

test('a relay socket that answers no ping is closed; one that answers stays', async (t) => {
    const service = await Service.start(t, {testing: true, args: ['--socket-quiet', '0.5']});
    const [silentSession, answeringSession] = await Promise.all(
        ['silent@example.com', 'answering@example.com'].map((email) => service.account(email)));
    const answering = await upgrade(t, service.port, answeringSession);
    let pings = 0;
    const pinged = new Promise((resolve) => answering.ws.on('ping', () => ++pings === 2 && resolve()));

    const silent = rawConnection(t, service.port);
    let opening = '';
    silent.on('data', (chunk) => {
        opening += chunk.toString('latin1');
    });
    silent.write(upgradeRequest(silentSession));
    await silent.ended;
    assert.match(opening, /^HTTP\/1\.1 101 /);
    // It was pinged again after the look at which a silent socket is dropped.
    await pinged;
    assert.strictEqual(answering.ws.readyState, answering.ws.OPEN);
});
