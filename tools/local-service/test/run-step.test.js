'use strict';
// scripts/local-service.sh uses a service on its port only when this user's runs started it,
// and the last run that uses it stops it.

const assert = require('assert');
const {spawn} = require('child_process');
const fs = require('fs');
const net = require('net');
const path = require('path');
const test = require('node:test');
const {call, temporaryFolder} = require('./support');

const STEP = path.join(__dirname, '..', '..', '..', 'scripts', 'local-service.sh');

function listen(port = 0) {
    return new Promise((resolve) => {
        const server = net.createServer((socket) => socket.end('HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n'));
        server.listen(port, '127.0.0.1', () => resolve(server));
    });
}

async function freePort() {
    const server = await listen();
    const {port} = server.address();
    await new Promise((resolve) => server.close(resolve));
    return port;
}

const listening = (port) => new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1', () => {
        socket.destroy();
        resolve(true);
    });
    socket.on('error', () => resolve(false));
});

// The step around a command that says "<name> ready" and ends when its standard input closes.
function run(t, home, port, name) {
    const build = path.join(home, 'build');
    fs.mkdirSync(build, {recursive: true});
    const child = spawn('bash', [STEP, build, '--', 'sh', '-c', `echo ${name} ready; cat >/dev/null`], {
        env: {...process.env, HOME: home, XDG_STATE_HOME: path.join(home, 'state'), XDG_CONFIG_HOME: path.join(home, 'config'),
            AMBREL_LOCAL_SERVICE_PORT: String(port)},
        stdio: ['pipe', 'pipe', 'pipe'],
    });
    const step = {child, output: '', errors: ''};
    step.exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
    child.stdout.on('data', (chunk) => {
        step.output += chunk;
    });
    child.stderr.on('data', (chunk) => {
        step.errors += chunk;
    });
    step.ready = new Promise((resolve) => child.stdout.on('data', () => step.output.includes(`${name} ready`) && resolve()));
    step.end = () => {
        child.stdin.end();
        return step.exited;
    };
    t.after(() => child.kill());
    return step;
}

test('a port that another program holds is refused', async (t) => {
    const other = await listen();
    t.after(() => other.close());
    const step = run(t, temporaryFolder(t), other.address().port, 'step');
    assert.strictEqual(await step.exited, 1);
    assert.match(step.errors, /taken by another program/);
    assert.doesNotMatch(step.output, /step ready/);
});

test('two runs share one service, which stops when the second ends', async (t) => {
    const home = temporaryFolder(t);
    const port = await freePort();
    const first = run(t, home, port, 'first');
    await first.ready;
    assert.match(first.output, /starting the local service/);
    const second = run(t, home, port, 'second');
    await second.ready;
    assert.match(second.output, /Using the local service already running/);

    assert.strictEqual(await first.end(), 0);
    assert.strictEqual((await call(port, 'GET', '/healthz')).status, 200);
    assert.strictEqual(await second.end(), 0);
    assert.strictEqual(await listening(port), false);
    assert.deepStrictEqual(fs.readdirSync(path.join(home, 'state', 'ambrel-local-service')), []);
});
