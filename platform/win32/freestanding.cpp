// The two memory routines the compiler may call on its own. The DLL links no C runtime, so
// they are here; `rep` string instructions keep them short and cannot be turned back into
// calls to themselves by the optimizer.
#include <cstddef>

extern "C" void* memcpy(void* destination, const void* source, std::size_t count) {
    void* result = destination;
    asm volatile("rep movsb" : "+D"(destination), "+S"(source), "+c"(count) : : "memory");
    return result;
}

extern "C" void* memset(void* destination, int value, std::size_t count) {
    void* result = destination;
    asm volatile("rep stosb" : "+D"(destination), "+c"(count) : "a"(value) : "memory");
    return result;
}
