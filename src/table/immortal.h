// Storage for a process-wide object that is never destroyed.
//
// The engines' process-wide state (handle and lock tables, shutdown hooks, the function
// registry, the POSIX backend of the file primitives) outlives every static destructor: an
// object destroyed at exit could otherwise be used by another one's destructor after it is gone,
// since the order of static destruction across files follows the order of construction. The
// object sits in static storage (not on the heap), so unloading a library that holds one leaves
// nothing behind but what the object itself still owns; EngineShutdown releases that.
//
// Use: `static Immortal<T> x;` inside a function (constructed on first use), or `constinit
// Immortal<T> x;` at namespace scope for a T with a constexpr default constructor.
#pragma once

template <class T>
union Immortal {
  constexpr Immortal() : value() {}
  ~Immortal() {}  // never destroys value
  Immortal(const Immortal&) = delete;
  Immortal& operator=(const Immortal&) = delete;

  T value;
};
