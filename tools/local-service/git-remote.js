// The service's Git history remote: "/v1/git/<pairing>/<project>" serves one bare repository
// per pairing and project over Git's smart HTTP protocol, through `git http-backend`. Both Macs
// of a pairing meet there with their account's access token; a repository is made on its first
// use, with "main" as its branch, and pushes are accepted. Bodies stream to the backend and
// its answer streams back, so neither is held whole in memory.

'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const prefix = '/v1/git/';
const safe = /^[A-Za-z0-9_-]+$/;
// Far above any history push, low enough that one request cannot fill the disk.
const MAX_BODY_BYTES = 512 * 1024 * 1024;

const isGitPath = (pathname) => pathname.startsWith(prefix);

// `folder` holds the repositories, made on first use; without one they live in a temporary
// folder removed at exit. `authenticate(request)` throws for a request without a valid access
// token and gives {deviceId}; `mayUse(deviceId, pairingId)` says whether the device may reach
// the pairing's repositories.
function create({folder, authenticate, mayUse}) {
    let root = folder;
    function repositoryRoot() {
        if (root) {
            fs.mkdirSync(root, {recursive: true, mode: 0o700});
        } else {
            root = fs.mkdtempSync(path.join(os.tmpdir(), 'fake-service-git-'));
            const made = root;
            process.on('exit', () => fs.rmSync(made, {recursive: true, force: true}));
        }
        return root;
    }

    function plain(response, status, headers = {}) {
        response.writeHead(status, {...headers, 'Content-Length': 0});
        response.end();
    }

    // Answers a request under /v1/git/ whose path is `pathname` and whose query is `query`.
    function serve(request, response, pathname, query) {
        let session;
        try {
            session = authenticate(request);
        } catch {
            return plain(response, 401, {'WWW-Authenticate': 'Bearer'});
        }
        const [pairing, project] = pathname.slice(prefix.length).split('/');
        if (!safe.test(pairing || '') || !safe.test(project || '') || !mayUse(session.deviceId, pairing))
            return plain(response, 404);
        const length = request.headers['content-length'];
        if (length !== undefined && Number(length) > MAX_BODY_BYTES)
            return plain(response, 413, {Connection: 'close'});
        const base = repositoryRoot();
        const repository = path.join(base, pairing, project);
        if (!fs.existsSync(path.join(repository, 'HEAD'))) {
            fs.mkdirSync(repository, {recursive: true, mode: 0o700});
            childProcess.execFileSync('git', ['init', '--quiet', '--bare', '--initial-branch=main', repository]);
        }
        const environment = {
            PATH: process.env.PATH,
            GIT_PROJECT_ROOT: base,
            GIT_HTTP_EXPORT_ALL: '1',
            PATH_INFO: pathname.slice(prefix.length - 1),
            REQUEST_METHOD: request.method,
            QUERY_STRING: query,
            CONTENT_TYPE: request.headers['content-type'] || '',
            REMOTE_USER: 'local',
            REMOTE_ADDR: '127.0.0.1',
            GIT_CONFIG_COUNT: '2',
            GIT_CONFIG_KEY_0: 'http.receivepack',
            GIT_CONFIG_VALUE_0: 'true',
            // A pushed pack is kept as it came, so that a fetch sends its objects on without
            // compressing them again.
            GIT_CONFIG_KEY_1: 'receive.unpackLimit',
            GIT_CONFIG_VALUE_1: '1',
        };
        // Without a length (a chunked body) the backend reads to the end of its input.
        if (length !== undefined) environment.CONTENT_LENGTH = length;
        if (request.headers['content-encoding']) environment.HTTP_CONTENT_ENCODING = request.headers['content-encoding'];
        if (request.headers['git-protocol']) environment.GIT_PROTOCOL = request.headers['git-protocol'];
        const backend = childProcess.spawn('git', ['http-backend'], {env: environment});
        backend.stderr.on('data', () => {});
        // The backend may answer without reading what was sent (a refused request, a GET); the
        // closed pipe must not end the service.
        backend.stdin.on('error', () => {});
        backend.on('error', () => {
            if (!response.headersSent) plain(response, 500);
            else response.destroy();
        });
        response.on('close', () => {
            if (backend.exitCode === null) backend.kill();
        });

        let received = 0;
        request.on('data', (chunk) => {
            received += chunk.length;
            if (received > MAX_BODY_BYTES) {
                request.pause();
                backend.kill();
                if (!response.headersSent) plain(response, 413, {Connection: 'close'});
                else response.destroy();
                return;
            }
            if (!backend.stdin.write(chunk)) {
                request.pause();
                backend.stdin.once('drain', () => request.resume());
            }
        });
        request.on('end', () => backend.stdin.end());

        streamAnswer(backend.stdout, response);
    }

    return {serve};
}

// Passes the backend's CGI answer on: its head becomes the status and headers, the rest streams.
function streamAnswer(output, response) {
    let head = Buffer.alloc(0);
    let streaming = false;
    output.on('data', (chunk) => {
        if (streaming) {
            if (!response.write(chunk)) {
                output.pause();
                response.once('drain', () => output.resume());
            }
            return;
        }
        head = Buffer.concat([head, chunk]);
        const crlf = head.indexOf('\r\n\r\n');
        const lf = head.indexOf('\n\n');
        const end = crlf >= 0 ? crlf : lf;
        if (end < 0) return;
        const headers = {};
        let status = 200;
        for (const line of head.subarray(0, end).toString('latin1').split(/\r?\n/)) {
            const colon = line.indexOf(':');
            if (colon < 0) continue;
            const name = line.slice(0, colon).trim();
            const value = line.slice(colon + 1).trim();
            if (name.toLowerCase() === 'status') status = parseInt(value, 10) || 500;
            else headers[name] = value;
        }
        if (response.headersSent) return;
        streaming = true;
        response.writeHead(status, headers);
        response.write(head.subarray(end + (crlf >= 0 ? 4 : 2)));
    });
    output.on('end', () => {
        if (!response.headersSent) {
            response.writeHead(500, {'Content-Length': 0});
            response.end();
        } else if (streaming) {
            response.end();
        }
    });
}

module.exports = {isGitPath, create};
