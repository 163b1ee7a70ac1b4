'use strict';
// Admits the service's TCP connections so that no one client can take them all. At most `total`
// are open and `perAddress` from one address, and the last `kept` places are kept for an
// address that holds none. A connection past a limit takes the place of the oldest idle one
// (no request in progress, not upgraded) of its own address, or of the address holding the
// most when the service is full; only when none is idle is it closed at once. So connections
// held open without a request cannot lock anyone out. A connection that has sent nothing
// after `quietTimeout` milliseconds is closed.

class ConnectionLimits {
    constructor({total, perAddress, kept, quietTimeout}) {
        this.total = total;
        this.perAddress = perAddress;
        this.kept = kept;
        this.quietTimeout = quietTimeout;
        this.count = 0;
        this.byAddress = new Map(); // address -> Set of its records, oldest first
        this.records = new WeakMap(); // socket -> {socket, address, busy, upgraded}
    }

    // Called for each new connection; closes it, or another one, when a limit is reached.
    admit(socket) {
        const address = socket.remoteAddress;
        const own = this.byAddress.get(address);
        const held = own ? own.size : 0;
        const room = held === 0 ? this.total : this.total - this.kept;
        const full = held >= this.perAddress ? !this.evictIdle([own]) : this.count >= room && !this.evictIdle(this.crowdedFirst());
        if (full) return socket.destroy();
        const record = {socket, address, busy: 0, upgraded: false};
        this.records.set(socket, record);
        if (!own) this.byAddress.set(address, new Set());
        this.byAddress.get(address).add(record);
        ++this.count;
        const quiet = setTimeout(() => socket.bytesRead === 0 && socket.destroy(), this.quietTimeout);
        quiet.unref();
        socket.once('close', () => {
            clearTimeout(quiet);
            this.forget(record);
        });
    }

    requestStarted(socket) {
        const record = this.recordOf(socket);
        if (record) ++record.busy;
    }

    requestEnded(socket) {
        const record = this.recordOf(socket);
        if (record) --record.busy;
    }

    upgraded(socket) {
        const record = this.recordOf(socket);
        if (record) record.upgraded = true;
    }

    // The record of a connection, given it or, under TLS, the socket that wraps it.
    recordOf(socket) {
        return this.records.get(socket) || (socket._parent && this.records.get(socket._parent));
    }

    forget(record) {
        const own = this.byAddress.get(record.address);
        if (!own || !own.delete(record)) return;
        --this.count;
        if (own.size === 0) this.byAddress.delete(record.address);
    }

    // The addresses' sets of records, the one holding the most first.
    crowdedFirst() {
        return [...this.byAddress.values()].sort((one, other) => other.size - one.size);
    }

    // Closes the oldest idle connection of the first set that has one; false when none has.
    evictIdle(sets) {
        for (const records of sets) {
            for (const record of records) {
                if (record.busy > 0 || record.upgraded) continue;
                this.forget(record);
                record.socket.destroy();
                return true;
            }
        }
        return false;
    }
}

module.exports = {ConnectionLimits};
