/* A library planted in the folder a tool is run from, under the name of one
 * the tool links (libmatio.so.11). Should the loader take it, its
 * constructor leaves a mark in that folder. */
#include <stdio.h>

__attribute__((constructor)) static void leave_mark(void) {
  FILE* mark = fopen("planted-library-ran", "w");
  if (mark) fclose(mark);
}
