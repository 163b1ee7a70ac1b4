'use strict';
// Starts the service as a child process in a temporary home and speaks to it: HTTP calls,
// raw bytes, relay sockets and envelope frames, the e-mail codes it prints.

const {spawn} = require('child_process');
const fs = require('fs');
const http = require('http');
const net = require('net');
const os = require('os');
const path = require('path');
const WebSocket = require('ws');

const SERVER = path.join(__dirname, '..', 'server.js');
const PASSWORD = 'eight888';

function temporaryFolder(t) {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'local-service-test-'));
    t.after(() => fs.rmSync(folder, {recursive: true, force: true}));
    return folder;
}

function device(name, extra = {}) {
    return {installationId: `install-${name}`, kind: 'mac', name, agreementKey: `a-${name}`, signingKey: `s-${name}`,
        ...extra};
}

class Service {
    // The service in a home of its own (kept across restarts), or in its tests' mode.
    static async start(t, {home, testing = false, args = []} = {}) {
        const child = spawn(process.execPath, [SERVER, ...(testing ? ['--test'] : ['--port', '0']), ...args], {
            env: {...process.env, HOME: home || '/nonexistent', XDG_STATE_HOME: home && path.join(home, 'state')},
            stdio: ['pipe', 'pipe', 'pipe'],
        });
        const service = new Service(child, home);
        t.after(() => service.kill());
        const first = await service.line('');
        const port = /(?:listening |127\.0\.0\.1:)(\d+)/.exec(first);
        if (!port) throw new Error(`unexpected first line ${first}: ${service.errors}`);
        service.port = Number(port[1]);
        return service;
    }

    constructor(child, home) {
        this.child = child;
        this.home = home;
        this.lines = [];
        this.read = 0;
        this.errors = '';
        this.waiting = undefined;
        this.exited = new Promise((resolve) => child.on('exit', resolve));
        let pending = '';
        child.stdout.on('data', (chunk) => {
            pending += chunk;
            let end;
            while ((end = pending.indexOf('\n')) >= 0) {
                this.lines.push(pending.slice(0, end));
                pending = pending.slice(end + 1);
            }
            if (this.waiting) this.waiting();
        });
        child.stderr.on('data', (chunk) => {
            this.errors += chunk;
        });
    }

    get stateFolder() {
        return path.join(this.home, 'state', 'ambrel-local-service');
    }

    // The next line of output not read yet, which must start with `prefix`.
    async line(prefix) {
        while (this.read >= this.lines.length) {
            if (this.child.exitCode !== null) throw new Error(`the service ended: ${this.errors}`);
            await new Promise((resolve) => {
                this.waiting = resolve;
                this.child.once('exit', resolve);
            });
        }
        const line = this.lines[this.read++];
        if (!line.startsWith(prefix)) throw new Error(`unexpected line ${JSON.stringify(line)}`);
        return line.slice(prefix.length);
    }

    call(method, path, body, token) {
        return call(this.port, method, path, body, token);
    }

    async expect(status, method, path, body, token) {
        const answer = await this.call(method, path, body, token);
        if (answer.status !== status)
            throw new Error(`${method} ${path} gave ${answer.status} ${JSON.stringify(answer.body)}, not ${status}`);
        return answer.body;
    }

    // Asks for an e-mail code and gives the one the service printed.
    async code(email, purpose) {
        await this.expect(200, 'POST', '/v1/auth/email/code', {email, purpose});
        return this.line(`E-mail code for ${JSON.stringify(email)} (${purpose}): `);
    }

    async signUp(email, name) {
        const code = await this.code(email, 'register');
        return this.expect(200, 'POST', '/v1/auth/register', {email, password: PASSWORD, code, device: device(name)});
    }

    async signIn(email, name, extra) {
        return this.expect(200, 'POST', '/v1/auth/login', {email, password: PASSWORD, device: device(name, extra)});
    }

    // An account signed in on a new device, in the tests' mode.
    async account(email) {
        return this.expect(200, 'POST', '/_fake/accounts', {email, password: PASSWORD});
    }

    // Pairs the joining device's session with the Mac's, which confirms it.
    async pair(mac, joining) {
        const pairing = await this.expect(200, 'POST', '/v1/pairings', {macDeviceId: mac.device.id},
            joining.tokens.accessToken);
        return this.expect(200, 'POST', `/v1/pairings/${pairing.id}/confirm`, {}, mac.tokens.accessToken);
    }

    async healthy(localAddress) {
        return (await call(this.port, 'GET', '/healthz', undefined, undefined, localAddress)).status === 200;
    }

    async stop() {
        if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGTERM');
        await this.exited;
    }

    async kill() {
        if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGKILL');
        await this.exited;
    }
}

function call(port, method, path, body, token, localAddress) {
    return new Promise((resolve, reject) => {
        const text = body === undefined ? undefined : JSON.stringify(body);
        const headers = {'Content-Type': 'application/json', Connection: 'close'};
        if (token) headers.Authorization = `Bearer ${token}`;
        // Told, as Node sends a DELETE's body neither chunked nor with its length otherwise.
        if (text !== undefined) headers['Content-Length'] = Buffer.byteLength(text);
        const options = {host: '127.0.0.1', port, method, path, headers, agent: false, localAddress};
        const request = http.request(options, (response) => {
            const chunks = [];
            response.on('data', (chunk) => chunks.push(chunk));
            response.on('end', () => {
                const raw = Buffer.concat(chunks).toString();
                let parsed = raw;
                try {
                    parsed = JSON.parse(raw);
                } catch {
                    // Not JSON: given as text.
                }
                resolve({status: response.statusCode, headers: response.headers, body: parsed});
            });
        });
        request.on('error', reject);
        request.end(text);
    });
}

// Sends raw bytes on a new connection; gives what came back before the service closed it
// (or before `until` matched what came back).
function exchange(port, bytes, until) {
    return new Promise((resolve) => {
        const socket = net.connect(port, '127.0.0.1');
        let received = '';
        socket.on('data', (chunk) => {
            received += chunk;
            if (until && until.test(received)) {
                socket.destroy();
                resolve(received);
            }
        });
        socket.on('error', () => {});
        socket.on('close', () => resolve(received));
        socket.write(bytes);
    });
}

function envelope(to, body = 'body', extraHeader = {}) {
    const header = Buffer.from(JSON.stringify({to, ...extraHeader}));
    const length = Buffer.alloc(2);
    length.writeUInt16BE(header.length);
    return Buffer.concat([length, header, Buffer.from(body)]);
}

function headerOf(frame) {
    return JSON.parse(frame.subarray(2, 2 + frame.readUInt16BE(0)).toString());
}

// A TCP connection from `localAddress` (any of 127.0.0.0/8) that sends nothing unless told;
// `ended` settles when the service closes it, `connected` once it is open.
function rawConnection(t, port, localAddress = '127.0.0.1') {
    const socket = net.connect({port, host: '127.0.0.1', localAddress});
    t.after(() => socket.destroy());
    socket.on('error', () => {});
    socket.on('data', () => {});
    socket.connected = new Promise((resolve) => socket.once('connect', resolve));
    socket.ended = new Promise((resolve) => socket.once('close', resolve));
    return socket;
}

// Asks for a relay socket for the session from `localAddress`: gives the status of the answer
// and, for 101, the open socket.
function upgrade(t, port, session, localAddress = '127.0.0.1') {
    return new Promise((resolve) => {
        const ws = new WebSocket(`ws://127.0.0.1:${port}/v1/ws`,
            {headers: {Authorization: `Bearer ${session.tokens.accessToken}`}, localAddress});
        t.after(() => ws.terminate());
        ws.on('error', () => {});
        ws.once('open', () => resolve({status: 101, ws}));
        ws.once('unexpected-response', (request, response) => {
            response.resume();
            resolve({status: response.statusCode});
        });
    });
}

// A relay socket of a signed-in session, open and greeted; `next(predicate)` takes the first
// message that fits, waiting for it, and `received` holds those not taken.
async function relaySocket(t, port, session) {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/v1/ws`,
        {headers: {Authorization: `Bearer ${session.tokens.accessToken}`}});
    t.after(() => ws.terminate());
    const messages = [];
    let wake;
    ws.on('message', (data, isBinary) => {
        messages.push(isBinary ? Buffer.from(data) : JSON.parse(data.toString()));
        if (wake) wake();
    });
    ws.on('error', () => {});
    ws.ended = new Promise((resolve) => ws.once('close', (code) => resolve(code)));
    ws.received = messages;
    ws.next = async (predicate) => {
        for (;;) {
            const index = messages.findIndex(predicate);
            if (index >= 0) return messages.splice(index, 1)[0];
            await new Promise((resolve) => {
                wake = resolve;
            });
        }
    };
    await ws.next((message) => message.type === 'hello');
    return ws;
}

module.exports = {Service, PASSWORD, temporaryFolder, device, call, exchange, envelope, headerOf, relaySocket,
    rawConnection, upgrade};
