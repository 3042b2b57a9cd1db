#include "platform/crash_signals.h"

#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <exception>
#include <initializer_list>
#include <new>

namespace {

// The report runs on this stack; it must hold the console's and the report's fixed buffers.
constexpr size_t kAltStackSize = 256 * 1024;
alignas(16) char altStack[kAltStackSize];

// The kernel keeps this much room free below a growing stack (the stack guard gap); a fault in
// it, or close to the stack pointer, is a stack overflow.
constexpr uintptr_t kStackGap = 1 << 20;
// How far above the stack pointer the search for the program's own return address looks.
constexpr uintptr_t kReturnSearch = 256 * 1024;

constexpr ErrorAddress kOutsideProgram{0xFFFF, 0xFFFF};

volatile sig_atomic_t inCrashSignal = 0;
bool installed = false;

// The executable's image: load address, extent and code segments.
struct CodeRange {
  uintptr_t Low;
  uintptr_t High;
};
constexpr int kMaxCodeRanges = 8;
struct ProgramImage {
  bool Known = false;
  uintptr_t LoadAddress = 0;
  uintptr_t Low = 0;
  uintptr_t High = 0;
  CodeRange Code[kMaxCodeRanges] = {};
  int CodeCount = 0;
} image;

// The main thread's stack: its top (highest address) and the size limit it may grow to.
uintptr_t stackTop = 0;
uintptr_t stackLimit = 0;  // 0: unlimited or unknown

long utcOffsetSeconds = 0;

int TakeMainProgram(struct dl_phdr_info* info, size_t, void*) {
  // The first object reported is the executable itself.
  bool first = true;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD) continue;
    uintptr_t low = info->dlpi_addr + header.p_vaddr;
    uintptr_t high = low + header.p_memsz;
    if (first || low < image.Low) image.Low = low;
    if (first || high > image.High) image.High = high;
    first = false;
    if ((header.p_flags & PF_X) != 0 && image.CodeCount < kMaxCodeRanges) {
      image.Code[image.CodeCount++] = {low, high};
    }
  }
  image.LoadAddress = image.Low;
  image.Known = !first;
  return 1;  // stop after the executable
}

void FindProgramImage() {
  if (!image.Known) dl_iterate_phdr(TakeMainProgram, nullptr);
}

// Reads the "[stack]" line of /proc/self/maps: "low-high perms ... [stack]".
void FindStack() {
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buffer[4096];
  char line[512];
  size_t lineLength = 0;
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) {
    for (ssize_t i = 0; i < got; ++i) {
      char c = buffer[i];
      if (c != '\n') {
        if (lineLength + 1 < sizeof line) line[lineLength++] = c;
        continue;
      }
      line[lineLength] = '\0';
      lineLength = 0;
      if (std::strstr(line, "[stack]") == nullptr) continue;
      const char* dash = std::strchr(line, '-');
      if (dash == nullptr) continue;
      uintptr_t high = 0;
      for (const char* p = dash + 1; *p != ' ' && *p != '\0'; ++p) {
        int digit = (*p >= '0' && *p <= '9')   ? *p - '0'
                    : (*p >= 'a' && *p <= 'f') ? *p - 'a' + 10
                                               : -1;
        if (digit < 0) break;
        high = high * 16 + static_cast<uintptr_t>(digit);
      }
      stackTop = high;
    }
  }
  close(fd);
  struct rlimit limit {};
  if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    stackLimit = static_cast<uintptr_t>(limit.rlim_cur);
  }
}

bool InCode(uintptr_t address) {
  for (int i = 0; i < image.CodeCount; ++i) {
    if (address >= image.Code[i].Low && address < image.Code[i].High) return true;
  }
  return false;
}

// True when the instruction in front of `address` is a call, so that `address` is a return
// address and not some other value that happens to point into the code.
bool FollowsCall(uintptr_t address) {
#if defined(__x86_64__)
  if (!InCode(address - 7)) return false;
  const unsigned char* code = reinterpret_cast<const unsigned char*>(address);
  if (code[-5] == 0xE8) return true;  // call rel32
  // call r/m64: FF with the ModRM reg field 2, two to seven bytes long.
  for (int length = 2; length <= 7; ++length) {
    if (code[-length] == 0xFF && ((code[-length + 1] >> 3) & 7) == 2) return true;
  }
  return false;
#else
  return true;
#endif
}

// The first return address into the program's code on the stack above `stackPointer`: where the
// program called the library code in which the error was raised. 0 when there is none.
uintptr_t FindReturnIntoProgram(uintptr_t stackPointer) {
  if (stackTop == 0 || stackPointer == 0 || stackPointer >= stackTop) return 0;
  if (stackTop - stackPointer > (uintptr_t{1} << 30)) return 0;  // not the main thread's stack
  uintptr_t end = stackTop - stackPointer > kReturnSearch ? stackPointer + kReturnSearch : stackTop;
  uintptr_t at = (stackPointer + sizeof(uintptr_t) - 1) & ~(sizeof(uintptr_t) - 1);
  for (; at + sizeof(uintptr_t) <= end; at += sizeof(uintptr_t)) {
    uintptr_t word = *reinterpret_cast<const uintptr_t*>(at);
    if (InCode(word) && FollowsCall(word)) return word;
  }
  return 0;
}

// Where the error was raised: the instruction itself when it is the program's, else the place
// where the program called the library that raised it.
ErrorAddress RaisedAt(uintptr_t instruction, uintptr_t stackPointer) {
  if (InCode(instruction)) return ErrorAddressOf(instruction);
  uintptr_t caller = FindReturnIntoProgram(stackPointer);
  return caller != 0 ? ErrorAddressOf(caller) : kOutsideProgram;
}

bool AtStackLimit(uintptr_t faultAddress, uintptr_t stackPointer) {
  if (faultAddress == 0) return false;
  if (stackPointer != 0) {
    uintptr_t distance =
        faultAddress < stackPointer ? stackPointer - faultAddress : faultAddress - stackPointer;
    if (distance <= kStackGap) return true;
  }
  if (stackTop != 0 && stackLimit != 0 && stackLimit < stackTop) {
    uintptr_t lowest = stackTop - stackLimit;
    lowest = lowest > kStackGap ? lowest - kStackGap : 0;
    if (faultAddress >= lowest && faultAddress < stackTop) return true;
  }
  return false;
}

void Registers(void* context, uintptr_t& instruction, uintptr_t& stackPointer) {
  instruction = 0;
  stackPointer = 0;
  if (context == nullptr) return;
  const ucontext_t* state = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  instruction = static_cast<uintptr_t>(state->uc_mcontext.gregs[REG_RIP]);
  stackPointer = static_cast<uintptr_t>(state->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
  instruction = static_cast<uintptr_t>(state->uc_mcontext.pc);
  stackPointer = static_cast<uintptr_t>(state->uc_mcontext.sp);
#else
  (void)state;
#endif
}

void OnCrashSignal(int signalNumber, siginfo_t* info, void* context) {
  inCrashSignal = 1;
  // A signal sent by another process (kill) was raised nowhere in the program.
  bool sentByOther = info->si_code <= 0 && info->si_pid != getpid();
  uintptr_t instruction;
  uintptr_t stackPointer;
  Registers(context, instruction, stackPointer);
  bool atStackLimit = !sentByOther && signalNumber == SIGSEGV &&
                      AtStackLimit(reinterpret_cast<uintptr_t>(info->si_addr), stackPointer);
  int32_t code = RunTimeErrorOfSignal(signalNumber, info->si_code, atStackLimit);
  EndProcessWithError(code, sentByOther ? ErrorAddress{} : RaisedAt(instruction, stackPointer));
}

[[noreturn]] void OnTerminate() {
  int32_t code = kErrorUnhandledException;
  if (std::exception_ptr pending = std::current_exception()) {
    try {
      std::rethrow_exception(pending);
    } catch (const std::bad_alloc&) {
      code = kErrorHeapOverflow;
    } catch (...) {
    }
  }
  // Nothing has been unwound yet: the frame that threw is still on the stack above this one.
  uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  uintptr_t caller = FindReturnIntoProgram(here);
  EndProcessWithError(code, caller != 0 ? ErrorAddressOf(caller) : kOutsideProgram);
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian calendar).
void CivilFromDays(int64_t days, int& year, int& month, int& day) {
  days += 719468;
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t dayOfEra = days - era * 146097;
  int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

}  // namespace

ThreadSignalStack::ThreadSignalStack() {
  void* block = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (block == MAP_FAILED) return;  // a crash in this thread then cannot report
  stack_t own{};
  own.ss_sp = block;
  own.ss_size = kAltStackSize;
  if (sigaltstack(&own, &previous_) != 0) {
    munmap(block, kAltStackSize);
    return;
  }
  stack_ = block;
}

ThreadSignalStack::~ThreadSignalStack() {
  if (stack_ == nullptr) return;
  stack_t previous = previous_;
  if ((previous.ss_flags & SS_DISABLE) != 0) {
    previous = stack_t{};
    previous.ss_flags = SS_DISABLE;
  }
  sigaltstack(&previous, nullptr);
  munmap(stack_, kAltStackSize);
}

int32_t RunTimeErrorOfSignal(int signalNumber, int siCode, bool atStackLimit) {
  switch (signalNumber) {
    case SIGFPE:
      if (siCode == FPE_INTDIV) return kErrorDivisionByZero;
      if (siCode == FPE_FLTOVF) return kErrorFloatOverflow;
      return kErrorInvalidFloat;
    case SIGSEGV:
      return atStackLimit ? kErrorStackOverflow : kErrorProtection;
    case SIGABRT:
      return kErrorInvalidPointer;
    default:  // SIGBUS, SIGILL
      return kErrorProtection;
  }
}

ErrorAddress ErrorAddressOf(uintptr_t codeAddress) {
  if (!inCrashSignal) FindProgramImage();
  if (!image.Known || codeAddress < image.Low || codeAddress >= image.High) return kOutsideProgram;
  uintptr_t offset = codeAddress - image.LoadAddress;
  return ErrorAddress{static_cast<uint16_t>(offset >> 16), static_cast<uint16_t>(offset)};
}

bool InCrashSignal() { return inCrashSignal != 0; }

LocalDateTime CrashLocalDateTime() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  int64_t seconds = static_cast<int64_t>(now.tv_sec) + utcOffsetSeconds;
  int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  int64_t ofDay = seconds - days * 86400;
  LocalDateTime result;
  CivilFromDays(days, result.Year, result.Month, result.Day);
  result.Hour = static_cast<int>(ofDay / 3600);
  result.Minute = static_cast<int>(ofDay / 60 % 60);
  result.Second = static_cast<int>(ofDay % 60);
  return result;
}

void InstallCrashSignals() {
  FindProgramImage();
  if (stackTop == 0) FindStack();
  time_t now = time(nullptr);
  struct tm local {};
  if (localtime_r(&now, &local) != nullptr) utcOffsetSeconds = local.tm_gmtoff;
  std::set_terminate(OnTerminate);
  if (installed) return;
  installed = true;

  stack_t alternate{};
  alternate.ss_sp = altStack;
  alternate.ss_size = kAltStackSize;
  alternate.ss_flags = 0;
  sigaltstack(&alternate, nullptr);

  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = OnCrashSignal;
  // SA_NODEFER: a fault inside the report enters the handler again, and the exit chain then ends
  // the process at once instead of the kernel killing it with the terminal left raw.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int signalNumber : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
    sigaction(signalNumber, &action, nullptr);
  }
}
