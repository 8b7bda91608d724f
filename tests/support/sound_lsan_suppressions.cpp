// Leak-checker suppressions for the sound tests' executables.
//
// The system's libsndfile (1.2.0) leaks the Vorbis header state when an Ogg stream's headers are
// damaged; the tests feed it such streams on purpose, and that leak is outside our code.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:vorbis_info_init\n";
}
