# The rules of the tool's options that kestrabyne_embed() checks when
# configuring, where the tool may not exist yet: the tool's build writes
# them into its sources (rules.h), and kestrabyne_embed() reads them here.

# --crc's algorithms, in the order of the tool's table of their parameters.
set(_kestrabyne_crc_names crc32 crc32c crc32-mpeg2 crc32-stm32 crc16-xmodem crc16-ibm3740)
# --compress's algorithms, and the windows deflate takes (--window): zlib
# writes no raw stream with a window under 2^9 bytes.
set(_kestrabyne_compressions lz4 deflate)
set(_kestrabyne_least_window 9)
set(_kestrabyne_most_window 15)
# The most each number may be: --fill's byte, --start's and --end's
# address, --max-size's length (and --pad's, which the image's cap, by
# default the default length, bounds too), --align's power of two.
set(_kestrabyne_most_byte 255)
set(_kestrabyne_most_address 0xFFFFFFFF)
set(_kestrabyne_most_length 0x4000000)
set(_kestrabyne_default_length 0x200000)
set(_kestrabyne_most_align 524288)
# The most a COFF object (Windows) aligns a section to: its headers hold no
# more than 8192, which the assemblers and compilers refuse past.
set(_kestrabyne_most_coff_align 8192)
# A C identifier, as an array name with --header (and NAME) must be: one
# of the first characters, then any of the others.
set(_kestrabyne_identifier_first "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_")
set(_kestrabyne_identifier_characters "${_kestrabyne_identifier_first}0123456789")
# The characters of a --section name.
set(_kestrabyne_section_characters "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.$")
# The names Windows keeps for devices in every folder, with any extension;
# COM and LPT take a digit (or a superscript one, two or three).
set(_kestrabyne_devices CON PRN AUX NUL CONIN$ CONOUT$)
set(_kestrabyne_numbered_devices COM LPT)

# The options, one row each, in the order --help lists them:
#   _kestrabyne_option(NAME KIND kind [KEYWORD word] [VALUE text] [LEAST n]
#                      [MOST n] [DEFAULT text] [CHOICES a b ...] [OPTIONAL]
#                      [REPEATED] [NEEDS others reason ...]
#                      [REFUSES others reason ...] HELP text)
# NAME is the tool's option; KEYWORD is kestrabyne_embed's for it (none where
# the layer sets the option itself or takes it another way); VALUE is how
# --help and the messages write its value. The kinds:
#   flag      no value
#   byte      a number from LEAST (0 if not given) to MOST
#   address   a number from 0 to MOST
#   length    a number from LEAST to MOST (--pad's MOST is the image's cap)
#   power     a power of two from 1 to MOST
#   bits      a number of bits from LEAST to MOST
#   start     `lowest` or an address from 0 to MOST
#   choice    one of CHOICES
#   crc       one of the CRC algorithms (_kestrabyne_crc_names)
#   name      a section name (_kestrabyne_section_characters)
#   file      a file name, not empty
#   placed    a file name, not empty, or FILE@ADDRESS: the last '@' followed by
#             a number (an address from 0 to MOST) places a raw file there;
#             an '@' followed by no number is part of the name
#   gap       with OPTIONAL, a number from LEAST to MOST or none (--split[=GAP])
#   range     FROM..TO, two addresses from 0 to MOST, FROM below TO: the bytes
#             from FROM up to TO, TO left out (as --end leaves it out)
# A number is decimal, or 0x and hex digits; a leading 0 is no octal sign.
# REPEATED: the option may be given more than once, each value kept.
# NEEDS and REFUSES, each followed by pairs of the others and a reason, are
# what the option, once given, asks of the others: `others` is an option
# (--header), an option with one of its choices (--compress=deflate), or
# several such between | (--header|--crc-at): NEEDS, at least one of them
# given; REFUSES, none. The tool checks them in the rows' order, a row's
# NEEDS before its REFUSES, and refuses with the reason and what to do:
#   NEEDS            "<reason>: give --crc=ALGORITHM too" (the first of them)
#   REFUSES a flag   "<reason>: give one of them"
#   REFUSES a value  "<reason>; give it no --section"
#   REFUSES a choice "<reason>: give --format=array or --format=incbin"
# kestrabyne_embed() checks those whose options all have keywords, with each
# --option of the reason and the message written as its keyword (WINDOW,
# COMPRESS deflate); one that names an option without a keyword (--header,
# which the layer always gives) holds there.
# In HELP, @LEAST@, @MOST@ and @DEFAULT@ stand for the row's own figures, and
# @MOST_COFF@ for _kestrabyne_most_coff_align.
# _kestrabyne_options lists the options' names, _kestrabyne_option_ids each
# one's id in the same order (--max-size: max_size), which names its fields:
# _kestrabyne_option_max_size_KIND and so on.
set(_kestrabyne_options)
set(_kestrabyne_option_ids)
function(_kestrabyne_option _kestrabyne_name)
  cmake_parse_arguments(PARSE_ARGV 1 _kestrabyne_row "OPTIONAL;REPEATED"
                        "KIND;KEYWORD;VALUE;LEAST;MOST;DEFAULT;HELP" "CHOICES;NEEDS;REFUSES")
  string(REGEX REPLACE "^--" "" _kestrabyne_id "${_kestrabyne_name}")
  string(REPLACE "-" "_" _kestrabyne_id "${_kestrabyne_id}")
  foreach(_kestrabyne_field IN ITEMS KIND KEYWORD VALUE LEAST MOST DEFAULT HELP CHOICES OPTIONAL REPEATED NEEDS
                                    REFUSES)
    set(_kestrabyne_option_${_kestrabyne_id}_${_kestrabyne_field} "${_kestrabyne_row_${_kestrabyne_field}}"
        PARENT_SCOPE)
  endforeach()
  set(_kestrabyne_options ${_kestrabyne_options} ${_kestrabyne_name} PARENT_SCOPE)
  set(_kestrabyne_option_ids ${_kestrabyne_option_ids} ${_kestrabyne_id} PARENT_SCOPE)
endfunction()

_kestrabyne_option(--fill KIND byte KEYWORD FILL VALUE BYTE MOST ${_kestrabyne_most_byte} DEFAULT 0
  HELP "fill every byte no record gives with BYTE (default @DEFAULT@)")
_kestrabyne_option(--start KIND start KEYWORD START VALUE lowest|ADDRESS MOST ${_kestrabyne_most_address}
  HELP "start at the lowest address that holds a byte, or at ADDRESS")
_kestrabyne_option(--end KIND address KEYWORD END VALUE ADDRESS MOST ${_kestrabyne_most_address}
  HELP "leave out the data at ADDRESS and past it")
_kestrabyne_option(--split KIND gap KEYWORD SPLIT VALUE GAP LEAST 1 MOST ${_kestrabyne_most_address} DEFAULT 1
  OPTIONAL
  REFUSES "--format=binary" "--split writes one array per region, and --format=binary has no room for their addresses"
  HELP "one array per region instead of one image: a new region begins where at least GAP bytes (default @DEFAULT@) hold no data; --max-size counts the regions' bytes together")
_kestrabyne_option(--compress KIND choice KEYWORD COMPRESS VALUE ALGORITHM CHOICES ${_kestrabyne_compressions}
  HELP "hold the image compressed: lz4 (one LZ4 block) or deflate (a raw deflate stream); the header adds NAME_IMAGE_LENGTH")
_kestrabyne_option(--window KIND bits KEYWORD WINDOW VALUE BITS LEAST ${_kestrabyne_least_window}
  MOST ${_kestrabyne_most_window} DEFAULT ${_kestrabyne_most_window}
  NEEDS "--compress=deflate" "--window is deflate's window"
  HELP "deflate's window, @LEAST@ to @MOST@ (default @DEFAULT@): 2^BITS bytes")
_kestrabyne_option(--merge KIND placed VALUE FILE[@ADDRESS] MOST ${_kestrabyne_most_address} REPEATED
  HELP "add the data of FILE (Intel HEX or S-records, read by its own rules) to the image, or the raw bytes of FILE from ADDRESS; a byte two files give different values is refused (may be repeated)")
_kestrabyne_option(--pad KIND length KEYWORD PAD VALUE BYTES LEAST 1 MOST ${_kestrabyne_default_length}
  HELP "fill the image up to a multiple of BYTES (at most the image's cap, --max-size)")
_kestrabyne_option(--max-size KIND length KEYWORD MAX_SIZE VALUE BYTES LEAST 1 MOST ${_kestrabyne_most_length}
  DEFAULT ${_kestrabyne_default_length}
  HELP "refuse images longer than BYTES (default @DEFAULT@, at most @MOST@)")
_kestrabyne_option(--format KIND choice KEYWORD FORMAT VALUE FORM CHOICES array binary incbin object ihex srec DEFAULT array
  HELP "array: the C array (the default); binary: the image's bytes alone; incbin: C source for ELF, COFF and Mach-O targets (GCC, Clang) whose assembler takes the bytes from OUTPUT.bin, written too; object: the bytes in an ELF or COFF object, OUTPUT.o (OUTPUT.obj for a model so named), written too, for the target of --object-like, and C source with the rest; ihex, srec: the image as the Intel HEX or S-records a programmer flashes (without --fill, only the bytes records gave)")
_kestrabyne_option(--record-bytes KIND length VALUE BYTES LEAST 1 MOST 255 DEFAULT 16
  HELP "the data bytes of each record --format=ihex or srec writes (default @DEFAULT@; an S1, S2 or S3 record holds at most 252, 251 or 250)")
_kestrabyne_option(--entry KIND address VALUE ADDRESS MOST ${_kestrabyne_most_address}
  HELP "the start address --format=ihex or srec names, in place of the inputs' start records")
_kestrabyne_option(--word KIND choice KEYWORD WORD VALUE BITS CHOICES 16 32
  REFUSES "--compress" "--word writes the image's own bytes as words, and --compress a payload of bytes"
  HELP "the array's values as uint16_t or uint32_t words, each of 2 or 4 bytes of the image (--format=array only); the header adds NAME_WORDS")
_kestrabyne_option(--word-order KIND choice KEYWORD WORD_ORDER VALUE ORDER CHOICES little big DEFAULT little
  NEEDS "--word" "--word-order orders the bytes of --word's words"
  HELP "little (the default) or big: the order of a word's bytes in the image (with --word)")
_kestrabyne_option(--object-like KIND file VALUE FILE
  HELP "--format=object's model: an object the target's compiler made of a small file with the build's flags (cc -c), whose class, byte order, machine, flags and ABI sections the object takes")
_kestrabyne_option(--strict KIND flag
  REFUSES "--warn" "--strict refuses what --warn warns of"
  HELP "refuse a record with a wrong start code, checksum, type, count or length, a file without an end-of-file record or with one before its last record, and overlapping data")
_kestrabyne_option(--warn KIND flag KEYWORD LENIENT
  HELP "read as by default, but warn of each point --strict would refuse (at most 20, then how many more)")
_kestrabyne_option(--header KIND file VALUE FILE
  HELP "also write a C header: the declarations, NAME_LENGTH, NAME_START and, with --crc, the image's CRC")
_kestrabyne_option(--facts KIND file VALUE FILE
  HELP "also write FILE, what a build script needs of the run: the lengths and start written, as key=value lines")
_kestrabyne_option(--crc KIND crc KEYWORD CRC VALUE ALGORITHM
  NEEDS "--header|--crc-at" "--crc goes in the header, or into the image with --crc-at"
  HELP "the CRC in the header")
_kestrabyne_option(--crc-at KIND address KEYWORD CRC_AT VALUE ADDRESS MOST ${_kestrabyne_most_address}
  NEEDS "--crc" "--crc-at writes the CRC that --crc names"
  HELP "write the CRC into the image at ADDRESS (over every byte but its own)")
_kestrabyne_option(--crc-over KIND range KEYWORD CRC_OVER VALUE FROM..TO MOST ${_kestrabyne_most_address}
  NEEDS "--crc" "--crc-over sets the range of the CRC that --crc names"
  HELP "the CRC (in the header and at --crc-at) and --length-at's length over the bytes from FROM up to TO alone, TO left out, not the whole image")
_kestrabyne_option(--length-at KIND address KEYWORD LENGTH_AT VALUE ADDRESS MOST ${_kestrabyne_most_address}
  HELP "write the image's length, 32 bits, into it at ADDRESS")
_kestrabyne_option(--field-order KIND choice KEYWORD FIELD_ORDER VALUE ORDER CHOICES little big DEFAULT little
  HELP "little (the default) or big: the fields' byte order")
_kestrabyne_option(--progmem KIND flag KEYWORD PROGMEM
  NEEDS "--header" "--progmem is the header's"
  REFUSES "--section" "--progmem places the array in flash itself"
  HELP "declare the array PROGMEM (AVR) in the header")
_kestrabyne_option(--section KIND name KEYWORD SECTION VALUE NAME
  NEEDS "--header" "--section is the header's"
  HELP "declare it in section NAME in the header (GCC, Clang)")
_kestrabyne_option(--align KIND power KEYWORD ALIGN VALUE BYTES MOST ${_kestrabyne_most_align}
  NEEDS "--header" "--align is the header's"
  HELP "declare it aligned to BYTES, a power of two up to @MOST@ (@MOST_COFF@ where the objects are COFF)")
_kestrabyne_option(--print-start KIND flag
  HELP "after converting, print start=ADDRESS, element 0's address")
_kestrabyne_option(--quiet KIND flag
  HELP "print no banner")
_kestrabyne_option(--help KIND flag
  HELP "print this help and convert nothing")
_kestrabyne_option(--version KIND flag
  HELP "print the version and convert nothing")
