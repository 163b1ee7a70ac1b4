'use strict';
// The relay passes envelopes only between the devices of an active pairing and only while they
// are signed in, and does not let one device that stops reading hold up the others.

const assert = require('assert');
const test = require('node:test');
const {Service, PASSWORD, temporaryFolder, envelope, headerOf, relaySocket, upgrade} = require('./support');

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

test('sign-out, device removal and account deletion close the device\'s socket with 4003 at once', async (t) => {
    const service = await Service.start(t, {testing: true});
    const peer = await service.account('peer@example.com');
    const peerSocket = await relaySocket(t, service.port, peer);
    const cases = [
        ['sign-out', (own) => service.expect(200, 'POST', '/v1/auth/logout', undefined, own.tokens.accessToken)],
        ['removal from another device', async (own, other) =>
            service.expect(200, 'DELETE', `/v1/devices/${own.device.id}`, undefined, other.tokens.accessToken)],
        ['account deletion', (own) =>
            service.expect(200, 'DELETE', '/v1/me', {password: PASSWORD}, own.tokens.accessToken)],
    ];
    for (const [index, [name, end]] of cases.entries()) {
        await t.test(name, async () => {
            const email = `own${index}@example.com`;
            const own = await service.account(email);
            const other = await service.signIn(email, `other${index}`);
            const [ownSocket, otherSocket] = await Promise.all(
                [own, other].map((session) => relaySocket(t, service.port, session)));
            await end(own, other);
            assert.strictEqual(await ownSocket.ended, 4003);
            // Nothing sent to the device afterwards is delivered; the removal leaves the other device open.
            peerSocket.send(envelope(own.device.id, 'after'));
            peerSocket.send(envelope(peer.device.id, 'mark'));
            await peerSocket.next(Buffer.isBuffer);
            const {relayed} = await service.expect(200, 'POST', '/_fake/relay/log', {});
            assert.deepStrictEqual(relayed.filter((frame) => frame.to === own.device.id).map((frame) => frame.delivered),
                [false]);
            assert.strictEqual(otherSocket.readyState === otherSocket.OPEN, name !== 'account deletion');
            const refused = await upgrade(t, service.port, own);
            assert.strictEqual(refused.status, 401);
        });
    }
});

test('a pending pairing relays nothing and opens no history remote until the Mac approves it', async (t) => {
    const service = await Service.start(t, {home: temporaryFolder(t)});
    const proxy = await service.signUp('new@example.com', 'proxy');
    const client = await service.signIn('new@example.com', 'client', {macRole: 'client'});
    const [proxySocket, clientSocket] = await Promise.all(
        [proxy, client].map((session) => relaySocket(t, service.port, session)));
    const pairing = await service.expect(200, 'POST', '/v1/pairings', {macDeviceId: proxy.device.id},
        client.tokens.accessToken);
    assert.strictEqual(pairing.status, 'pending');
    // What the pairing flow needs comes from the service: both sides hear of the request.
    for (const socket of [proxySocket, clientSocket])
        await socket.next((message) => message.type === 'pairing.updated' && message.pairing.status === 'pending');

    for (const [from, to] of [[clientSocket, proxy], [proxySocket, client]]) {
        from.send(envelope(to.device.id, 'early'));
        assert.strictEqual((await from.next((message) => message.type === 'error')).code, 'not_paired');
    }
    // Nor does it open the pairing's history remote.
    const refs = `/v1/git/${pairing.id}/project-1/info/refs?service=git-upload-pack`;
    await service.expect(404, 'GET', refs, undefined, client.tokens.accessToken);

    await service.expect(200, 'POST', `/v1/pairings/${pairing.id}/confirm`, {}, proxy.tokens.accessToken);
    await service.expect(200, 'GET', refs, undefined, client.tokens.accessToken);
    clientSocket.send(envelope(proxy.device.id, 'approved'));
    const delivered = await proxySocket.next(Buffer.isBuffer);
    assert.strictEqual(headerOf(delivered).from, client.device.id);
    assert.strictEqual(delivered.subarray(2 + delivered.readUInt16BE(0)).toString(), 'approved');
    assert.strictEqual(proxySocket.received.filter(Buffer.isBuffer).length, 0);
    assert.strictEqual(clientSocket.received.filter(Buffer.isBuffer).length, 0);
});
