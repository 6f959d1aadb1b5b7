# Checks that the shared library exports the public C interface and nothing
# of its C++ insides.
execute_process(COMMAND nm -D --defined-only ${LIB} OUTPUT_VARIABLE syms RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
foreach(name ic_init ic_init_dev ic_exit srd_ver get_status swr_eeprom val_dec ktic_strerror Reader_Type
    ktic_open ktic_close ktic_cancel ktic_reader_error ktic_card_read ktic_transmit)
  if(NOT syms MATCHES "[ \t]${name}\n")
    message(FATAL_ERROR "${name} is not exported")
  endif()
endforeach()
if(syms MATCHES "_ZN4ktic")
  message(FATAL_ERROR "internal C++ symbols are exported:\n${syms}")
endif()
