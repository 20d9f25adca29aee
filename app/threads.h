#pragma once

// OpenCV's thread count from ORVANDELLE_THREADS: a positive integer, or 0 for
// anything else, which keeps the default of all cores.
int thread_setting(const char *text);

// Applies ORVANDELLE_THREADS at the start of a run.
void apply_thread_setting();

// Makes OpenCV's threads before the page is decoded, rather than in the first
// parallel loop. Threads that cannot be made leave the run on one thread.
void start_thread_pool();
