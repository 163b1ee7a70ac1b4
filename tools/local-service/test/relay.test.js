'use strict';
// The relay passes envelopes only between paired devices and does not let one device that
// stops reading hold up the others.

const assert = require('assert');
const test = require('node:test');
const {Service, temporaryFolder, envelope, headerOf, relaySocket} = require('./support');

test('a device that stops reading is dropped while another device still gets its echo', async (t) => {
    const service = await Service.start(t, {testing: true});
    const [sender, stalled, echoing] = await Promise.all(
        ['sender', 'stalled', 'echoing'].map((name) => service.account(`${name}@example.com`)));
    const senderSocket = await relaySocket(t, service.port, sender);
    const stalledSocket = await relaySocket(t, service.port, stalled);
    const echoSocket = await relaySocket(t, service.port, echoing);
    stalledSocket._socket.pause();

    const isOpen = async () => (await service.expect(200, 'POST', '/_fake/relay/log', {})).sockets
        .find((socket) => socket.deviceId === stalled.device.id).open;
    const chunk = Buffer.alloc(4 * 1024 * 1024);
    const echo = async () => {
        const started = process.hrtime.bigint();
        echoSocket.send(envelope(echoing.device.id, 'echo'));
        const answer = await echoSocket.next(Buffer.isBuffer);
        assert.strictEqual(headerOf(answer).from, echoing.device.id);
        return Number(process.hrtime.bigint() - started) / 1e6;
    };
    const quiet = [];
    for (let count = 0; count < 20; ++count) quiet.push(await echo());
    const echoTimes = [];
    for (let sent = 0; sent < 64 && await isOpen(); ++sent) {
        senderSocket.send(envelope(stalled.device.id, chunk));
        echoTimes.push(await echo());
    }
    assert.strictEqual(await isOpen(), false);
    const after = [];
    for (let count = 0; count < 20; ++count) after.push(await echo());
    const median = (times) => times.sort((a, b) => a - b)[times.length >> 1].toFixed(1);
    t.diagnostic(`echo median: ${median(quiet)} ms before, ${median(echoTimes)} ms with each of the `
        + `${echoTimes.length} 4 MiB envelopes to the stalled device, ${median(after)} ms after its drop`);
});

test('envelopes pass only between the devices of a pairing', async (t) => {
    const service = await Service.start(t, {home: temporaryFolder(t)});
    const proxy = await service.signUp('new@example.com', 'proxy');
    const client = await service.signIn('new@example.com', 'client', {macRole: 'client'});
    const loose = await service.signIn('new@example.com', 'loose');
    const stranger = await service.signUp('other@example.com', 'other');
    await service.pair(proxy, client);
    const [proxySocket, clientSocket, looseSocket, strangerSocket] = await Promise.all(
        [proxy, client, loose, stranger].map((session) => relaySocket(t, service.port, session)));

    for (const [name, target] of [['an unpaired device of the account', loose], ['another account', stranger]]) {
        proxySocket.send(envelope(target.device.id, name));
        const refusal = await proxySocket.next((message) => message.type === 'error');
        assert.strictEqual(refusal.code, 'not_paired', name);
    }
    strangerSocket.send(envelope(proxy.device.id, 'in'));
    assert.strictEqual((await strangerSocket.next((message) => message.type === 'error')).code, 'not_paired');

    proxySocket.send(envelope(client.device.id, 'paired'));
    const delivered = await clientSocket.next(Buffer.isBuffer);
    assert.deepStrictEqual(headerOf(delivered), {to: client.device.id, from: proxy.device.id});
    // The refused ones went nowhere.
    assert.strictEqual(looseSocket.received.filter(Buffer.isBuffer).length, 0);
    assert.strictEqual(strangerSocket.received.filter(Buffer.isBuffer).length, 0);
});
