'use strict';
// E-mail codes, passwords and connection codes are guessed against counts per account and per
// client that a new code does not clear; one account's or client's count holds up no other.

const assert = require('assert');
const test = require('node:test');
const {Service, PASSWORD, temporaryFolder, device} = require('./support');

const EMAIL = 'new@example.com';
const reset = (code) => ({email: EMAIL, code, password: 'another88'});
const wrong = (code) => (code === '000000' ? '111111' : '000000');

test('wrong codes across new codes lock further attempts, and the right code then waits', async (t) => {
    const service = await Service.start(t, {home: temporaryFolder(t)});
    await service.signUp(EMAIL, 'desk');
    const statuses = [];
    let code;
    for (let request = 0; request < 10; ++request) {
        code = await service.code(EMAIL, 'reset');
        for (let attempt = 0; attempt < 5; ++attempt)
            statuses.push((await service.call('POST', '/v1/auth/password/reset', reset(wrong(code)))).status);
    }
    const locked = statuses.indexOf(429);
    assert.ok(locked > 0, `no attempt was refused: ${statuses}`);
    assert.deepStrictEqual(new Set(statuses.slice(0, locked)), new Set([400]));
    assert.deepStrictEqual(new Set(statuses.slice(locked)), new Set([429]));

    // The last code is neither used up nor expired, yet waits; so does the right password.
    const right = await service.call('POST', '/v1/auth/password/reset', reset(code));
    assert.strictEqual(right.status, 429);
    assert.strictEqual(right.body.error.code, 'too_many_attempts');
    assert.match(right.body.error.message, /Wait \d+ seconds/);
    assert.ok(Number(right.headers['retry-after']) > 0);
    const signIn = await service.call('POST', '/v1/auth/login', {email: EMAIL, password: PASSWORD, device: device('desk')});
    assert.strictEqual(signIn.status, 429);
});

test('a reset refuses a code whose attempts are used up', async (t) => {
    const service = await Service.start(t, {home: temporaryFolder(t)});
    await service.signUp(EMAIL, 'desk');
    const code = await service.code(EMAIL, 'reset');
    for (let attempt = 0; attempt < 5; ++attempt)
        await service.expect(400, 'POST', '/v1/auth/password/reset', reset(wrong(code)));
    const refused = await service.expect(400, 'POST', '/v1/auth/password/reset', reset(code));
    assert.strictEqual(refused.error.code, 'invalid_code');
    // The password stays as it was.
    await service.signIn(EMAIL, 'desk');
});

test('wrong passwords lock their account and their client, not the sign-ins of other accounts', async (t) => {
    const service = await Service.start(t, {home: temporaryFolder(t)});
    await service.signUp('guessed@example.com', 'desk');
    await service.signUp('other@example.com', 'laptop');
    const login = (email, password, name) =>
        service.call('POST', '/v1/auth/login', {email, password, device: device(name)});
    const statuses = async (attempts) => {
        const seen = [];
        for (const [email, password, name] of attempts) seen.push((await login(email, password, name)).status);
        return seen;
    };

    const wrongOnes = Array.from({length: 11}, () => ['guessed@example.com', 'wrong', 'guesser']);
    assert.deepStrictEqual(await statuses(wrongOnes), [...Array(10).fill(401), 429]);
    // The account waits, from any client; so does the guessing client, for any account.
    assert.strictEqual((await login('guessed@example.com', PASSWORD, 'desk')).status, 429);
    assert.strictEqual((await login('other@example.com', PASSWORD, 'guesser')).status, 429);
    // Every other client signs in to every other account from the same address.
    assert.strictEqual((await login('other@example.com', PASSWORD, 'laptop')).status, 200);

    // One wrong guess at each of many accounts locks the client that made them.
    const spray = Array.from({length: 11}, (unused, index) => [`nobody${index}@example.com`, 'wrong', 'sprayer']);
    assert.deepStrictEqual(await statuses(spray), [...Array(10).fill(401), 429]);
    assert.strictEqual((await login('other@example.com', PASSWORD, 'laptop')).status, 200);
});

test('wrong connection codes are limited per account and device, as other codes are', async (t) => {
    const service = await Service.start(t, {home: temporaryFolder(t)});
    const proxy = await service.signUp('proxy@example.com', 'proxy');
    const guesser = await service.signUp('guesser@example.com', 'guesser');
    const {connectionCode} = await service.expect(200, 'POST', '/v1/pairing-offers', {}, proxy.tokens.accessToken);
    assert.match(connectionCode, /^[A-HJ-NP-Z2-9]{3}-[A-HJ-NP-Z2-9]{3}$/);
    const resolve = (session, code) =>
        service.call('POST', '/v1/pairing-codes/resolve', {code}, session.tokens.accessToken);

    const wrong = ['ZZZ-ZZZ', 'YYY-YYY'].find((code) => code !== connectionCode);
    const statuses = [];
    for (let attempt = 0; attempt < 11; ++attempt) statuses.push((await resolve(guesser, wrong)).status);
    assert.deepStrictEqual(statuses, [...Array(10).fill(404), 429]);
    // The right code waits too, resolved or presented when pairing.
    const right = await resolve(guesser, connectionCode);
    assert.strictEqual(right.status, 429);
    assert.match(right.body.error.message, /Wait \d+ seconds/);
    const pairing = await service.call('POST', '/v1/pairings', {macDeviceId: proxy.device.id, offerToken: connectionCode},
        guesser.tokens.accessToken);
    assert.strictEqual(pairing.status, 429);

    // Another account resolves it and pairs with it.
    const joining = await service.signUp('joining@example.com', 'joining');
    assert.strictEqual((await resolve(joining, connectionCode)).body.macDeviceId, proxy.device.id);
    await service.expect(200, 'POST', '/v1/pairings', {macDeviceId: proxy.device.id, offerToken: connectionCode},
        joining.tokens.accessToken);
});
