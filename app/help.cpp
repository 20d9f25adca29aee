/*
 * Prints the help as one fixed block: the caller's usage line, then a raw string whose line breaks
 * and indentation reach the stream exactly as typed. The defaults and exit statuses in that text
 * are written out by hand, so changing one in the code, such as the 2048 MB in app/memory.cpp,
 * means changing it here too.
 */
#include "app/help.h"

namespace {

// Kept within 80 columns and in ASCII, like the program's other messages.
const char kHelp[] = R"(

Endereza una pagina escaneada: mide la inclinacion de las lineas de texto y,
si pasa de la rotacion minima, gira la pagina y la guarda junto a la entrada.

Argumentos:
  inputfilename   la pagina (TIFF, PNG, JPEG o BMP)
  outputfilename  se acepta y no se usa: el nombre de salida sale de la entrada
  configfile      fichero de configuracion, YAML (primera linea %YAML:1.0)
                  o XML (<opencv_storage>)
  -h, --help      esta ayuda
  --version       la version

Sin fichero de configuracion se abren las ventanas de depuracion y esperan
una tecla. Con fichero, una clave que falta vale 0 (o vacio).

Configuracion (clave: valor por defecto):
  outputformat: ""            vacio = la extension de la entrada; bmp, jpg,
                              jpeg, png, tif, tiff (otra: TIFF)
  jpegcompressionfactor: 96   calidad JPEG, 1 a 100
  debugmode: 1                0 = sin ventanas de depuracion
  minimunrotation: 0.1        grados; una inclinacion menor o igual no se toca
  interpolation_mode: 2       se lee, no se usa
  refinement: 0               0 = no; otro valor: refina el angulo con un
                              barrido de perfiles de proyeccion
  orientation: 0              0 = no; otro valor: una pagina guardada de lado
                              o boca abajo se gira 90, 180 o 270 grados antes
                              de medirla ("Orientacion corregida: 90") y se
                              guarda derecha; si no se sabe, se deja como esta.
                              Donde no decide, pide una segunda opinion al
                              detector de Tesseract (paquete orvandelle-osd:
                              apt-get install orvandelle-osd)

Entorno:
  ORVANDELLE_THREADS          hilos de OpenCV (por defecto todos los nucleos;
                              1 para lotes)
  ORVANDELLE_MAX_MEMORY_MB    memoria maxima para decodificar una pagina
                              (por defecto 2048)

Ficheros:
  ENTRADA.deskew.FORMATO      la pagina enderezada, junto a la entrada
  ENTRADA.log                 el registro de cada ejecucion, junto a la entrada

Estado de salida:
  0  hecho, o nada que hacer
  1  uso: falta la entrada, o su nombre esta vacio
  2  la ejecucion ha fallado

Mas en: man orvandelle
)";

} // namespace

// usage must be a terminated string, not null, and needs no line break of its own: the raw string
// starts with two, the first ending the usage line and the second leaving a blank one.
void print_help(std::ostream &out, const char *usage) {
  // A failed write is not reported here. It stays in the stream's state, where main's own flush of
  // std::cout finds it and turns the exit status into a failure.
  out << usage << kHelp;
  out.flush();
}
