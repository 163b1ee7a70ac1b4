'use strict';
// The service's lasting state in one JSON file: accounts, devices, pairings and the hashes of
// live tokens, so that a restart keeps users signed in. The folder is private (0700) and the
// file is replaced whole (0600, written beside it, synced, then renamed), so a crash leaves
// either the old file or the new one.

const fs = require('fs');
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

function save(file, state) {
    const folder = path.dirname(file);
    fs.mkdirSync(folder, {recursive: true, mode: 0o700});
    fs.chmodSync(folder, 0o700);
    const temporary = path.join(folder, `.${path.basename(file)}.${process.pid}.tmp`);
    const descriptor = fs.openSync(temporary, 'w', 0o600);
    try {
        fs.fchmodSync(descriptor, 0o600);
        fs.writeFileSync(descriptor, JSON.stringify(snapshot(state), null, 2) + '\n');
        fs.fsyncSync(descriptor);
    } finally {
        fs.closeSync(descriptor);
    }
    fs.renameSync(temporary, file);
    const folderDescriptor = fs.openSync(folder, 'r');
    try {
        fs.fsyncSync(folderDescriptor);
    } finally {
        fs.closeSync(folderDescriptor);
    }
}

module.exports = {defaultPath, load, save};
