# A 32-bit x86 DLL whose entry only says yes: what a player has who put the
# 32-bit MinHook.x86.dll, renamed, where the 64-bit library belongs.
    .text
    .globl _DllMain@12
_DllMain@12:
    movl $1, %eax
    ret $12
