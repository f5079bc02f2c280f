/* Preloaded into the editor's test under ASan: no library is unloaded. The
 * leak check cannot see the static data of a library once it is gone, and
 * the graphics stack loads and unloads its drivers with each GL context, so
 * each opening of a window would show their data as leaks. */
int dlclose(void* handle) {
  (void)handle;
  return 0;
}
