/*
 * Decides whether a file can be a plug-in for this machine and family, without loading it, and
 * answers with a sentence naming the first fault found or with nothing. The path is checked first,
 * then opened and handed to libelf, whose handle goes through the structural checks. That walk
 * also records whether a needed library belongs to the family, which is judged last, so a damaged
 * file is reported as damaged rather than as the wrong kind.
 */
#include "plugin_file.h"

#include "quoted.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

namespace capfront {
namespace fs = std::filesystem;

namespace {

#if defined(__x86_64__)
constexpr int this_machine = EM_X86_64;
#elif defined(__aarch64__)
constexpr int this_machine = EM_AARCH64;
#else
#error "name this machine's ELF machine code"
#endif
constexpr int this_byte_order = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;

// What a file that is not a regular file is, in a few words.
std::string kind_of_file(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISCHR(st.st_mode)) return "a character device";
  if (S_ISBLK(st.st_mode)) return "a block device";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  // Empty for a regular file, and for a type not listed above; the caller takes empty as leave to
  // go on and open it.
  return {};
}

struct open_file {
  // A failed open leaves fd at -1, which the caller must test; the destructor then has nothing to
  // close. Copying is deleted because two owners would close one descriptor twice.
  explicit open_file(const fs::path& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~open_file() {
    if (fd >= 0) close(fd);
  }
  open_file(const open_file&) = delete;
  open_file& operator=(const open_file&) = delete;
  int fd;
};
struct elf_closer {
  void operator()(Elf* elf) const { elf_end(elf); }
};

bool within(std::uint64_t offset, std::uint64_t size, std::uint64_t file_size) {
  // Subtracts instead of adding, since offset + size read from a damaged header could wrap round
  // and look small. With a file of 120 bytes, offset 100 and size 50 fail because 50 > 20.
  return offset <= file_size && size <= file_size - offset;
}

bool in_family(std::string_view needed, const plugin_family& family) {
  // Accepts the bare name or the name followed by a dot and a version: for a library "libx.so",
  // "libx.so.2" matches and "libx.sox" does not. The index is in range because a longer string is
  // the only prefix match left after the equality test.
  return needed == family.library || (needed.starts_with(family.library) && needed[family.library.size()] == '.');
}

// What the file's ELF structure lacks for a plug-in of this machine, or
// nothing. Reads through libelf, which reads (never maps) the file.
std::optional<std::string> elf_fault(Elf* elf, std::uint64_t file_size, const plugin_family& family,
                                     bool& links_family) {
  // elf_begin also gives a handle for archives and for unrecognised content, so the kind has to be
  // tested before the header is read.
  if (elf_kind(elf) != ELF_K_ELF) return "no ELF header";
  GElf_Ehdr header;
  if (!gelf_getehdr(elf, &header)) return std::string("unreadable ELF header: ") + elf_errmsg(-1);
  if (header.e_ident[EI_CLASS] != ELFCLASS64) return "not a 64-bit ELF file";
  if (header.e_ident[EI_DATA] != this_byte_order) return "ELF file of the other byte order";
  if (header.e_machine != this_machine) return "ELF file for another machine";
  // Position-independent executables carry ET_DYN too, so this test alone does not prove a
  // library; the search for the entry point below narrows it.
  if (header.e_type != ET_DYN) return "not a shared library";

  // The header's own counts are checked against the file: libelf reads a
  // table cut short as an empty one.
  if (!within(header.e_phoff, std::uint64_t(header.e_phnum) * header.e_phentsize, file_size))
    return "program headers past the end of the file";
  std::size_t segments = 0;
  // Asks libelf for the count because e_phnum is a 16-bit field, and larger counts are stored
  // elsewhere.
  if (elf_getphdrnum(elf, &segments) != 0 || segments == 0) return "no program headers";
  for (std::size_t k = 0; k < segments; ++k) {
    GElf_Phdr segment;
    if (!gelf_getphdr(elf, int(k), &segment)) return std::string("unreadable program header: ") + elf_errmsg(-1);
    // Compares the size in the file, not in memory: zero-initialised data makes a segment larger
    // in memory than the bytes it has in the file.
    if (segment.p_type == PT_LOAD && !within(segment.p_offset, segment.p_filesz, file_size))
      return "a loadable segment ends past the end of the file";
  }
  if (!within(header.e_shoff, std::uint64_t(header.e_shnum) * header.e_shentsize, file_size))
    return "section headers past the end of the file";
  bool exports_entry = false;
  for (Elf_Scn* section = elf_nextscn(elf, nullptr); section; section = elf_nextscn(elf, section)) {
    GElf_Shdr sh;
    if (!gelf_getshdr(section, &sh)) return std::string("unreadable section header: ") + elf_errmsg(-1);
    if (sh.sh_type != SHT_DYNSYM && sh.sh_type != SHT_DYNAMIC) continue;
    if (!within(sh.sh_offset, sh.sh_size, file_size)) return "dynamic section past the end of the file";
    Elf_Data* data = elf_getdata(section, nullptr);
    if (!data || sh.sh_entsize == 0) return std::string("unreadable dynamic section: ") + elf_errmsg(-1);
    // The table's size over its entry size: 240 bytes of 24-byte symbols make 10 entries. The zero
    // test above keeps this division valid.
    const std::size_t entries = sh.sh_size / sh.sh_entsize;
    for (std::size_t j = 0; j < entries; ++j) {
      if (sh.sh_type == SHT_DYNSYM) {
        GElf_Sym symbol;
        if (!gelf_getsym(data, int(j), &symbol)) continue;
        const char* name = elf_strptr(elf, sh.sh_link, symbol.st_name);
        // An undefined section index marks a symbol the file merely imports, so only a function
        // defined here counts as the entry.
        if (name && std::strcmp(name, "mexFunction") == 0 && symbol.st_shndx != SHN_UNDEF &&
            GELF_ST_TYPE(symbol.st_info) == STT_FUNC)
          exports_entry = true;
      } else {
        GElf_Dyn entry;
        if (!gelf_getdyn(data, int(j), &entry) || entry.d_tag != DT_NEEDED) continue;
        // A DT_NEEDED value is an offset into the string table that sh_link names, not the name
        // itself.
        const char* needed = elf_strptr(elf, sh.sh_link, entry.d_un.d_val);
        if (needed && in_family(needed, family)) links_family = true;
      }
    }
  }
  if (!exports_entry) return "it exports no mexFunction";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> plugin_file_fault(const fs::path& path, const plugin_family& family) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file is accepted.
  if (stat(path.c_str(), &st) != 0) return in_quotes(path.string()) + ": " + std::strerror(errno);
  if (std::string kind = kind_of_file(st); !kind.empty())
    return in_quotes(path.string()) + " is " + kind + ", not a plug-in file";
  // Opened only once known to be a regular file: opening a FIFO would wait.
  const open_file file(path);
  // Fills st again from the descriptor, so the size used for the bounds checks is that of the file
  // opened, even if the path was replaced in between.
  if (file.fd < 0 || fstat(file.fd, &st) != 0) return in_quotes(path.string()) + " cannot be read: " + std::strerror(errno);

  // libelf's version is process state; loaders on several threads set it once.
  static std::once_flag elf_ready;
  std::call_once(elf_ready, [] { elf_version(EV_CURRENT); });
  // Declared after file, so it is destroyed first: the libelf handle ends before its descriptor
  // closes.
  std::unique_ptr<Elf, elf_closer> elf(elf_begin(file.fd, ELF_C_READ, nullptr));
  if (!elf) return in_quotes(path.string()) + " is truncated or not a plug-in (" + elf_errmsg(-1) + ")";
  bool links_family = false;
  if (auto fault = elf_fault(elf.get(), std::uint64_t(st.st_size), family, links_family))
    return in_quotes(path.string()) + " is truncated or not a plug-in (" + *fault + ")";
  // Meaningful only once elf_fault has found nothing, as an early return there can leave the flag
  // false before the dynamic section is read.
  if (!links_family)
    return in_quotes(path.string()) + " is not a " + std::string(family.kind) + " plug-in: it does not link " +
           std::string(family.library_is) + " (" + std::string(family.elsewhere) + ")";
  return std::nullopt;
}

}  // namespace capfront
