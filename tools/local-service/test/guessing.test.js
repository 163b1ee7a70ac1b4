'use strict';
// E-mail codes and passwords are guessed against counts per account and address that a new
// code does not clear.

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
