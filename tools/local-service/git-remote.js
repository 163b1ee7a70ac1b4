// The service's Git history remote of the fake: "/v1/git/<pairing>/<project>" serves one bare
// repository per pairing and project over Git's smart HTTP protocol, through `git http-backend`.
// Both Macs of a pairing meet there with their account's access token; a repository is made on
// its first use, with "main" as its branch, and pushes are accepted.

'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const prefix = '/v1/git/';
const safe = /^[A-Za-z0-9_-]+$/;
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'fake-service-git-'));
process.on('exit', () => fs.rmSync(root, {recursive: true, force: true}));

function isGitRequest(request) {
    return new URL(request.url, 'http://fake').pathname.startsWith(prefix);
}

// Answers a request under /v1/git/ whose body is `body` (a Buffer). `authenticate(request)`
// throws for a request without a valid access token.
function serve(request, response, body, authenticate) {
    const url = new URL(request.url, 'http://fake');
    const [pairing, project] = url.pathname.slice(prefix.length).split('/');
    try {
        authenticate(request);
    } catch (error) {
        response.writeHead(401, {'WWW-Authenticate': 'Bearer'});
        return response.end();
    }
    if (!safe.test(pairing || '') || !safe.test(project || '')) {
        response.writeHead(404);
        return response.end();
    }
    const repository = path.join(root, pairing, project);
    if (!fs.existsSync(path.join(repository, 'HEAD'))) {
        fs.mkdirSync(repository, {recursive: true});
        childProcess.execFileSync('git', ['init', '--quiet', '--bare', '--initial-branch=main', repository]);
    }
    const environment = {
        PATH: process.env.PATH,
        GIT_PROJECT_ROOT: root,
        GIT_HTTP_EXPORT_ALL: '1',
        PATH_INFO: url.pathname.slice(prefix.length - 1),
        REQUEST_METHOD: request.method,
        QUERY_STRING: url.search.slice(1),
        CONTENT_TYPE: request.headers['content-type'] || '',
        CONTENT_LENGTH: String(body.length),
        REMOTE_USER: 'fake',
        REMOTE_ADDR: '127.0.0.1',
        GIT_CONFIG_COUNT: '1',
        GIT_CONFIG_KEY_0: 'http.receivepack',
        GIT_CONFIG_VALUE_0: 'true',
    };
    if (request.headers['content-encoding']) environment.HTTP_CONTENT_ENCODING = request.headers['content-encoding'];
    if (request.headers['git-protocol']) environment.GIT_PROTOCOL = request.headers['git-protocol'];
    const backend = childProcess.spawn('git', ['http-backend'], {env: environment});
    const output = [];
    backend.stdout.on('data', (chunk) => output.push(chunk));
    backend.stderr.on('data', () => {});
    backend.on('close', () => {
        if (response.headersSent) return;
        const all = Buffer.concat(output);
        const end = all.indexOf('\r\n\r\n') >= 0 ? all.indexOf('\r\n\r\n') : all.indexOf('\n\n');
        const separator = all.indexOf('\r\n\r\n') >= 0 ? 4 : 2;
        const headers = {};
        let status = 200;
        for (const line of all.slice(0, end).toString('latin1').split(/\r?\n/)) {
            const colon = line.indexOf(':');
            if (colon < 0) continue;
            const name = line.slice(0, colon).trim();
            const value = line.slice(colon + 1).trim();
            if (name.toLowerCase() === 'status') status = parseInt(value, 10);
            else headers[name] = value;
        }
        response.writeHead(status, headers);
        response.end(all.slice(end + separator));
    });
    // The backend may answer without reading what was sent (a refused request, a GET); the
    // closed pipe must not end the service.
    backend.stdin.on('error', () => {});
    backend.on('error', () => {
        if (response.headersSent) return;
        response.writeHead(500);
        response.end();
    });
    backend.stdin.end(body);
}

module.exports = {isGitRequest, serve};
