'use strict';
// The service's lasting state in one JSON file: accounts, devices, pairings and the hashes of
// live tokens, so that a restart keeps users signed in. The folder is private (0700) and the
// file is replaced whole (0600, written beside it, synced, renamed, then the folder synced), so
// a crash leaves either the old file or the new one.

const fs = require('fs');
const fsp = require('fs/promises');
const path = require('path');

const VERSION = 1;

// $XDG_STATE_HOME/ambrel-local-service/state.json, ~/.local/state when the variable is unset
// or not absolute, as the base directory rules ask.
function defaultPath(environment = process.env) {
    let base = environment.XDG_STATE_HOME;
    if (!base || !path.isAbsolute(base)) {
        if (!environment.HOME) throw new Error('Neither XDG_STATE_HOME nor HOME is set.');
        base = path.join(environment.HOME, '.local', 'state');
    }
    return path.join(base, 'ambrel-local-service', 'state.json');
}

const byKey = (map) => [...map.entries()];

function snapshot(state) {
    const now = Date.now();
    const live = (tokens) => byKey(tokens).filter(([, entry]) => entry.expiresAt > now);
    return {
        version: VERSION,
        accounts: [...state.accounts.values()],
        devices: [...state.devices.values()],
        pairings: [...state.pairings.values()],
        accessTokens: live(state.accessTokens),
        refreshTokens: live(state.refreshTokens),
    };
}

function arrayOf(document, key) {
    const value = document[key];
    if (value === undefined) return [];
    if (!Array.isArray(value)) throw new Error(`"${key}" is not a list.`);
    return value;
}

const temporaryOf = (file) => path.join(path.dirname(file), `.${path.basename(file)}.${process.pid}.tmp`);
const isTemporaryOf = (file, name) => name.startsWith(`.${path.basename(file)}.`) && name.endsWith('.tmp');

// Makes the private folder of `file` and removes what writes cut short by a crash left in it.
function prepareFolder(file) {
    const folder = path.dirname(file);
    fs.mkdirSync(folder, {recursive: true, mode: 0o700});
    fs.chmodSync(folder, 0o700);
    for (const name of fs.readdirSync(folder))
        if (isTemporaryOf(file, name)) fs.rmSync(path.join(folder, name), {force: true, recursive: true});
}

// Fills `state` from the file; a missing file is a fresh start. Anything else unreadable
// throws, so that the accounts in it are never overwritten by an empty state.
function load(file, state) {
    let text;
    try {
        text = fs.readFileSync(file, 'utf8');
    } catch (error) {
        if (error.code === 'ENOENT') return false;
        throw error;
    }
    const document = JSON.parse(text);
    if (typeof document !== 'object' || document === null || document.version !== VERSION)
        throw new Error(`It is not a state file of version ${VERSION}.`);
    state.accounts = new Map(arrayOf(document, 'accounts').map((account) => [account.email, account]));
    state.devices = new Map(arrayOf(document, 'devices').map((device) => [device.id, device]));
    state.pairings = new Map(arrayOf(document, 'pairings').map((pairing) => [pairing.id, pairing]));
    state.accessTokens = new Map(arrayOf(document, 'accessTokens'));
    state.refreshTokens = new Map(arrayOf(document, 'refreshTokens'));
    return true;
}

// Replaces `file` with `text`; on failure the old file stays and no temporary file is left.
async function replace(file, text) {
    const temporary = temporaryOf(file);
    try {
        const handle = await fsp.open(temporary, 'w', 0o600);
        try {
            await handle.chmod(0o600);
            await handle.writeFile(text);
            await handle.sync();
        } finally {
            await handle.close();
        }
        await fsp.rename(temporary, file);
    } catch (error) {
        await fsp.rm(temporary, {force: true}).catch(() => {});
        throw error;
    }
    const folder = await fsp.open(path.dirname(file), 'r');
    try {
        await folder.sync();
    } finally {
        await folder.close();
    }
}

// Writes the state whenever it differs from what was last written, one write at a time: the
// changes made while a write runs go together in the next one. `commit()` resolves once the
// state as it is now is on disk and rejects when that write failed.
class StateSaver {
    constructor(file, state) {
        this.file = file;
        this.state = state;
        this.written = undefined; // the text on disk
        this.wanted = undefined; // the text of the latest write begun or waiting
        this.running = undefined; // the promise of the write in progress
        this.next = undefined; // {promise, resolve, reject} of the write that waits for it
    }

    render() {
        return JSON.stringify(snapshot(this.state), null, 2) + '\n';
    }

    // Takes the text of the state just loaded as what is on disk.
    loaded() {
        this.written = this.wanted = this.render();
    }

    commit() {
        const text = this.render();
        if (text === this.wanted) return this.next ? this.next.promise : this.running || Promise.resolve();
        this.wanted = text;
        if (!this.running) return this.start();
        if (!this.next) {
            this.next = {};
            this.next.promise = new Promise((resolve, reject) => Object.assign(this.next, {resolve, reject}));
        }
        return this.next.promise;
    }

    start() {
        const text = this.wanted;
        this.running = replace(this.file, text).then(
            () => {
                this.written = text;
            },
            (error) => {
                // The next commit writes again.
                if (this.wanted === text) this.wanted = this.written;
                throw error;
            });
        const finished = () => {
            this.running = undefined;
            const waiting = this.next;
            this.next = undefined;
            if (waiting) this.start().then(waiting.resolve, waiting.reject);
        };
        this.running.then(finished, finished);
        return this.running;
    }

    // Resolves when no write is in progress or waiting.
    async idle() {
        while (this.running) await this.running.catch(() => {});
    }
}

module.exports = {defaultPath, load, prepareFolder, StateSaver};
