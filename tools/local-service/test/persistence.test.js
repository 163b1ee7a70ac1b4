'use strict';
// What the service answered as done lasts: across a stop and start, and across a kill at any
// moment of a burst of changes.

const assert = require('assert');
const crypto = require('crypto');
const {execFileSync} = require('child_process');
const fs = require('fs');
const path = require('path');
const test = require('node:test');
const {Service, PASSWORD, temporaryFolder, device} = require('./support');

function git(folder, ...args) {
    return execFileSync('git', args, {cwd: folder, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'],
        env: {...process.env, GIT_TERMINAL_PROMPT: '0', GIT_CONFIG_NOSYSTEM: '1', HOME: folder}});
}

const withToken = (session) => ['-c', `http.extraHeader=Authorization: Bearer ${session.tokens.accessToken}`];

test('a restart keeps the account, the pairing and the history remote, which only the pairing reaches', async (t) => {
    const home = temporaryFolder(t);
    let service = await Service.start(t, {home});
    const proxy = await service.signUp('new@example.com', 'proxy');
    const client = await service.signIn('new@example.com', 'client', {macRole: 'client'});
    const pairing = await service.pair(proxy, client);
    assert.strictEqual(pairing.status, 'active');

    const work = temporaryFolder(t);
    git(work, 'init', '--quiet', '--initial-branch=main');
    fs.writeFileSync(path.join(work, 'notes.txt'), 'history\n');
    git(work, 'add', 'notes.txt');
    git(work, '-c', 'user.name=T', '-c', 'user.email=t@example.com', 'commit', '--quiet', '-m', 'First');
    const commit = git(work, 'rev-parse', 'HEAD').trim();
    const remote = () => `http://127.0.0.1:${service.port}/v1/git/${pairing.id}/project-1`;
    git(work, ...withToken(proxy), 'push', '--quiet', remote(), 'main');

    await service.stop();
    service = await Service.start(t, {home});
    assert.strictEqual((await service.expect(200, 'GET', '/v1/me', undefined, proxy.tokens.accessToken)).email,
        'new@example.com');
    const {pairings} = await service.expect(200, 'GET', '/v1/pairings', undefined, client.tokens.accessToken);
    assert.deepStrictEqual(pairings.map(({id, status}) => ({id, status})), [{id: pairing.id, status: 'active'}]);
    assert.ok(fs.existsSync(path.join(service.stateFolder, 'git', pairing.id, 'project-1', 'HEAD')));
    assert.strictEqual(git(work, ...withToken(client), 'ls-remote', remote(), 'refs/heads/main').split('\t')[0], commit);

    // A device of another account, signed in and with the address, finds nothing there.
    const stranger = await service.signUp('other@example.com', 'other');
    assert.throws(() => git(work, ...withToken(stranger), 'ls-remote', remote()), /not found|404/);
});

const tokenHash = (text) => crypto.createHash('sha256').update(text).digest('hex');

test('a kill during a burst of changes leaves a state file holding every change answered', async (t) => {
    const home = temporaryFolder(t);
    const first = await Service.start(t, {home});
    await first.signUp('new@example.com', 'desk');
    await first.stop();
    let total = 0;
    const refreshTokens = [undefined, undefined, undefined, undefined];
    for (let round = 0; round < 20; ++round) {
        const service = await Service.start(t, {home});
        assert.deepStrictEqual(fs.readdirSync(service.stateFolder).filter((name) => name.endsWith('.tmp')), []);
        // Each refresh adds an access token to the state; four chains of them run side by side,
        // each from the last refresh token it was given, or from a new sign-in when that token
        // was used up by a refresh that the kill left unanswered.
        const answered = refreshTokens.map(() => []);
        let running = true;
        for (const [index, known] of refreshTokens.entries())
            if (!known) refreshTokens[index] = (await service.signIn('new@example.com', 'desk')).tokens.refreshToken;
        const chains = refreshTokens.map(async (first, index) => {
            let refreshToken = first;
            while (running) {
                const answer = await service.call('POST', '/v1/auth/refresh', {refreshToken}).catch(() => undefined);
                if (answer?.status === 401) refreshTokens[index] = undefined;
                if (answer?.status !== 200) return;
                answered[index].push(answer.body.tokens.accessToken);
                refreshToken = refreshTokens[index] = answer.body.tokens.refreshToken;
            }
        });
        await new Promise((resolve) => setTimeout(resolve, 20 + 7 * round));
        // Whatever was answered before the kill counts; answers that arrive after it cannot.
        const before = answered.map((own) => own.length);
        service.child.kill('SIGKILL');
        await service.exited;
        running = false;
        await Promise.all(chains);
        const document = JSON.parse(fs.readFileSync(path.join(service.stateFolder, 'state.json'), 'utf8'));
        const kept = new Set(document.accessTokens.map(([hash]) => hash));
        total += before.reduce((sum, count) => sum + count, 0);
        answered.forEach((own, index) => {
            for (const token of own.slice(0, before[index]))
                assert.ok(kept.has(tokenHash(token)), `round ${round}: an answered refresh is missing`);
        });
    }
    assert.ok(total > 0, 'no change was answered before a kill');
    t.diagnostic(`${total} refreshes answered before the kills`);
    const last = await Service.start(t, {home});
    assert.deepStrictEqual(fs.readdirSync(last.stateFolder).filter((name) => name.endsWith('.tmp')), []);
    await last.signIn('new@example.com', 'desk');
});
