// host-big.exe's extra code: a blob of real x86-64 instructions in the host's
// own code section, so the module's scan walks an image of a game's size.
// host.exe's start-up report counts the signatures over the whole image, so a
// blob that happened to hold one would show there.

    .text
    .balign 4096
    .globl HostBigBlob
HostBigBlob:
    .incbin QM_BLOB_PATH
    .balign 4096
