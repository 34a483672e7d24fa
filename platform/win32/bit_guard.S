/*
 * The per-byte fault guard: shifts one byte's bits with a structured-exception handler around
 * them, so that a fault raised by the port library while a bit is clocked out skips the rest
 * of that bit and shifting goes on with the next one.
 *
 * MinGW GCC has no __try/__except, so this is the x86 mechanism itself: an exception
 * registration record on our stack, linked at fs:[0]. It must work inside any host, so nothing
 * stays installed after the call returns. One record per byte rather than per bit: this sits
 * under every pixel, and registering costs a few instructions.
 *
 * void c350_GuardedShift(BitShifter shift, uint32_t value);   cdecl
 *   calls shift(value, &cursor) with cursor = 7; shift keeps cursor at the bit it works on.
 *   After a fault in bit k it is called again with cursor = k - 1, until bit 0 is done.
 */
    .text
    .globl  _c350_GuardedShift
    .def    _c350_GuardedShift; .scl 2; .type 32; .endef
_c350_GuardedShift:
    pushl   %ebp                    /* the caller's callee-saved registers: a fault leaves */
    pushl   %ebx                    /* them in any state, so they are restored from here */
    pushl   %esi
    pushl   %edi
    pushl   $7                      /* cursor: the bit being shifted, most significant first */
    pushl   $_c350_BitGuardHandler  /* the exception registration record: handler, */
    pushl   %fs:0                   /* previous record */
    movl    %esp, %fs:0
    /*
     * From here %esp points at the record, and stays there whenever shift is (re)started:
     *    0 previous record    4 handler    8 cursor
     *   12 edi   16 esi   20 ebx   24 ebp   28 return address   32 shift   36 value
     */
.Lshift:
    leal    8(%esp), %eax
    pushl   %eax                    /* &cursor */
    pushl   40(%esp)                /* value */
    call    *40(%esp)               /* shift */
    addl    $8, %esp
.Ldone:
    popl    %fs:0                   /* unlink the record */
    addl    $8, %esp                /* handler, cursor */
    popl    %edi
    popl    %esi
    popl    %ebx
    popl    %ebp
    ret

/* The handler resumes here, with %esp back at the record: skip the bit that faulted. */
.Lnext_bit:
    cld
    decl    8(%esp)
    jns     .Lshift
    jmp     .Ldone

/*
 * EXCEPTION_DISPOSITION handler(EXCEPTION_RECORD*, void* establisherFrame, CONTEXT*, void*)
 * Any exception raised below the record during a bit is absorbed. RtlUnwind runs the handlers
 * of the frames above ours (the port library's, if it has any) and leaves our record at the
 * head of the chain; it may change ebx, esi and edi, which nothing here relies on.
 */
    .def    _c350_BitGuardHandler; .scl 3; .type 32; .endef
_c350_BitGuardHandler:
    movl    4(%esp), %eax           /* exception record */
    testl   $6, 4(%eax)             /* ExceptionFlags: EXCEPTION_UNWINDING | EXIT_UNWIND */
    jnz     .Lcontinue_search
    pushl   $0                      /* return value */
    pushl   %eax                    /* exception record */
    pushl   $.Lnext_bit             /* target instruction, for the record */
    pushl   20(%esp)                /* target frame: our record */
    call    *__imp__RtlUnwind@16
    movl    8(%esp), %esp           /* establisher frame = our record */
    jmp     .Lnext_bit
.Lcontinue_search:
    movl    $1, %eax                /* ExceptionContinueSearch: an unwind passing through */
    ret
