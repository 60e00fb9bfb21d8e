// Carries the precompiled headers other targets reuse; it has no code of its own.
