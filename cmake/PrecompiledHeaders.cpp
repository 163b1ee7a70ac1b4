// The unit that builds the shared precompiled headers; it has no code of its own.
