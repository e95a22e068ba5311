// The cost the listing cannot avoid: one flushed line per record.
//   flushbaseline <lines>   (write to /dev/null)
#include <cstdio>
#include <cstdlib>
#include <iostream>

int main(int argc, char *argv[])
{
  const long lines = argc > 1 ? std::atol(argv[1]) : 1000000;
  const std::string line(104, 'x');
  for (long i = 0; i < lines; ++i)
    std::cout << line << '\n' << std::flush;
  return 0;
}
