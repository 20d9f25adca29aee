#pragma once

// The bound on what the program holds on its heap at once, counted by the
// allocator the program itself installs; where none is installed (the tests'
// and the sanitizers' builds), nothing is counted and nothing refused.

#include <cstddef>
#include <cstdint>

// What a run says when its page needs more memory than it is allowed.
constexpr char kBeyondMemory[] = "Imagen demasiado grande para la memoria permitida";

// At most bytes from now on; 0 for no bound.
void set_heap_bound(int64_t bytes);

// The bound set, 0 for none.
int64_t heap_bound();

// What the heap holds now, as counted.
int64_t heap_held();

// What the process holds resident now, read from the system; 0 when it
// cannot be read.
int64_t resident_bytes();

// The bound, where one is set, lowered by bytes (memory that is not the
// heap's, such as a library's code once loaded), or raised again by negative
// bytes; never below 1 MB.
void lower_heap_bound(int64_t bytes);

// Whether an allocation was refused for the bound in this run: a failure
// that follows it is the page being too large for the memory allowed.
bool heap_bound_refused();

// Memory of a live allocation that is handed back to the system before the
// allocation is freed (rows of a page already turned), so that what is
// counted is what is held; given back with a negative count when the
// allocation has been freed.
void heap_given_back(int64_t bytes);

// Whether bytes more fit the bound now, counting nothing; a miss counts as a
// refusal. Asked before a library call that does not check its own
// allocations, so that it is made only where they fit.
bool heap_has_room(int64_t bytes);

// Memory freed on the C library's heaps, which it keeps there for later
// blocks, handed back to the system: what is resident is then what is
// counted again. Asked for after a reader that frees much in blocks too small
// to have been mapped on their own.
void release_freed_memory();

// For the allocator: bytes more counted as held if they fit the bound (false,
// and nothing counted, if not), and the count of what is held changed by
// bytes.
bool heap_reserve(size_t bytes);
void heap_counted(int64_t bytes);
