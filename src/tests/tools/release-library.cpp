// A shared library, not a program: its ELF header passes for one of this machine, but it has no
// start of its own to run.
extern "C" int kovari_release_library_value() {
    return 7;
}
