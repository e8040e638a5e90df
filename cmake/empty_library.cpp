// A target that holds no code of its own (mipo_ui's QML resources, the tests' precompiled headers)
// still needs one source.
