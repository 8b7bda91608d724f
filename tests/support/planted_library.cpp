// planted_library.cpp - a stranger's library under the sound library's file name, as anyone could
// leave one in a folder the game is started from. Loading it runs its constructor, which leaves
// the file "planted-library-ran" in the current directory as proof.
#include <cstdio>

namespace {

__attribute__((constructor)) void LeaveProof() {
  if (std::FILE* proof = std::fopen("planted-library-ran", "w")) std::fclose(proof);
}

}  // namespace
