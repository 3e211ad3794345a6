// Keeps the host archives non-empty while a directory has no sources yet.
