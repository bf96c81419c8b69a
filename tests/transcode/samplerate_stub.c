/* A stand-in for the sample-rate library that exports every function the
   converter binds except src_is_valid_ratio: the binding test loads it
   under the library's own name. None of them is ever called. */

#include <stddef.h>

void* src_new(int converter_type, int channels, int* error)
{
  (void)converter_type;
  (void)channels;
  *error = 1;
  return NULL;
}

void* src_delete(void* state)
{
  (void)state;
  return NULL;
}

int src_process(void* state, void* data)
{
  (void)state;
  (void)data;
  return 1;
}

char const* src_strerror(int error)
{
  (void)error;
  return "stand-in";
}

void src_float_to_short_array(float const* in, short* out, int length)
{
  (void)in;
  (void)out;
  (void)length;
}

void src_short_to_float_array(short const* in, float* out, int length)
{
  (void)in;
  (void)out;
  (void)length;
}
