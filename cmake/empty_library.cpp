// mipo_ui holds only QML resources; a static library still needs one source.
