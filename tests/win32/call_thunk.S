/*
 * Calls an entry point the way a host does, and checks that it kept the calling convention.
 *
 * int c350test_CallChecked(const void* fn, const uint32_t* args, uint32_t slots,
 *                          CallReport* report);                                   cdecl
 *
 * Pushes `slots` 32-bit arguments (args[0] nearest the return address), loads sentinels into
 * the callee-saved registers, and calls. Afterwards the report holds the result (eax, edx),
 * how many bytes the callee removed from the stack, the four callee-saved registers and
 * eflags as the callee left them. Whatever the callee did to the stack, this frame is found
 * again through a saved pointer, so a wrong cleanup is reported rather than fatal.
 *
 * A structured exception that leaves the callee is caught here, as a host's __except would:
 * the report gets its code, flags, address and first two parameters, and the call returns.
 *
 * CallReport (offsets): 0 eax, 4 edx, 8 bytes removed, 12 ebx, 16 esi, 20 edi, 24 ebp,
 *   28 eflags, 32 raised (0/1), 36 exception code, 40 flags, 44 address, 48 parameter count,
 *   52 parameter 0, 56 parameter 1.
 * The sentinels are the constants below; call_thunk.hpp repeats them.
 */
    .set SENTINEL_EBX, 0x0B0B0B0B
    .set SENTINEL_ESI, 0x51515151
    .set SENTINEL_EDI, 0xD1D1D1D1
    .set SENTINEL_EBP, 0xB9B9B9B9

    .data
frame:      .long 0     /* our exception registration record, = %esp before the arguments */
target:     .long 0
esp_before: .long 0
esp_after:  .long 0
result_eax: .long 0
result_edx: .long 0
flags:      .long 0

    .text
    .globl  _c350test_CallChecked
_c350test_CallChecked:
    pushl   %ebp
    pushl   %ebx
    pushl   %esi
    pushl   %edi
    pushl   $handler
    pushl   %fs:0
    movl    %esp, %fs:0
    movl    %esp, frame
    /* 0 previous record, 4 handler, 8 edi, 12 esi, 16 ebx, 20 ebp, 24 return address,
       28 fn, 32 args, 36 slots, 40 report */
    movl    28(%esp), %eax
    movl    %eax, target
    movl    32(%esp), %edx
    movl    36(%esp), %ecx
1:  testl   %ecx, %ecx
    jz      2f
    decl    %ecx
    pushl   (%edx,%ecx,4)
    jmp     1b
2:  movl    $SENTINEL_EBX, %ebx
    movl    $SENTINEL_ESI, %esi
    movl    $SENTINEL_EDI, %edi
    movl    $SENTINEL_EBP, %ebp
    movl    %esp, esp_before
    call    *target
    movl    %esp, esp_after
    movl    %eax, result_eax
    movl    %edx, result_edx
    pushfl
    popl    flags
    cld                                 /* whatever the callee left, our caller needs it clear */
    movl    frame, %esp
    movl    40(%esp), %ecx
    movl    result_eax, %eax
    movl    %eax, 0(%ecx)
    movl    result_edx, %eax
    movl    %eax, 4(%ecx)
    movl    esp_after, %eax
    subl    esp_before, %eax
    movl    %eax, 8(%ecx)
    movl    %ebx, 12(%ecx)
    movl    %esi, 16(%ecx)
    movl    %edi, 20(%ecx)
    movl    %ebp, 24(%ecx)
    movl    flags, %eax
    movl    %eax, 28(%ecx)
3:  popl    %fs:0
    addl    $4, %esp
    popl    %edi
    popl    %esi
    popl    %ebx
    popl    %ebp
    ret

/* EXCEPTION_DISPOSITION handler(EXCEPTION_RECORD*, void* frame, CONTEXT*, void*), cdecl */
handler:
    movl    4(%esp), %eax
    testl   $6, 4(%eax)                 /* an unwind passing through: not ours */
    jnz     4f
    movl    8(%esp), %ecx
    movl    40(%ecx), %ecx              /* the report */
    movl    $1, 32(%ecx)
    movl    0(%eax), %edx
    movl    %edx, 36(%ecx)
    movl    4(%eax), %edx
    movl    %edx, 40(%ecx)
    movl    12(%eax), %edx
    movl    %edx, 44(%ecx)
    movl    16(%eax), %edx
    movl    %edx, 48(%ecx)
    movl    20(%eax), %edx
    movl    %edx, 52(%ecx)
    movl    24(%eax), %edx
    movl    %edx, 56(%ecx)
    pushl   $0
    pushl   %eax
    pushl   $3b
    pushl   20(%esp)
    call    *__imp__RtlUnwind@16
    movl    8(%esp), %esp
    cld
    jmp     3b
4:  movl    $1, %eax
    ret
