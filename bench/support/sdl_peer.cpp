// The peer program for the whole-program benchmark: what this program does
// per repaint, written the way most people would with SDL2. On every expose
// it loads background.bmp from its own directory, converts it to the
// window's format, stretches it over the window and presents.
//
//   sdl_peer WIDTH HEIGHT   (window size; the picture is beside the binary)

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  int w = argc > 2 ? std::atoi(argv[1]) : 1280;
  int h = argc > 2 ? std::atoi(argv[2]) : 720;
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "sdl_peer: %s\n", SDL_GetError());
    return 1;
  }
  char* base = SDL_GetBasePath();
  std::string path = std::string(base ? base : "./") + "background.bmp";
  SDL_free(base);
  SDL_Window* window = SDL_CreateWindow("sdl_peer", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, 0);
  if (!window) {
    std::fprintf(stderr, "sdl_peer: %s\n", SDL_GetError());
    return 1;
  }
  auto repaint = [&] {
    SDL_Surface* screen = SDL_GetWindowSurface(window);
    SDL_Surface* loaded = SDL_LoadBMP(path.c_str());
    if (!screen || !loaded) return;
    SDL_Surface* converted = SDL_ConvertSurface(loaded, screen->format, 0);
    SDL_FreeSurface(loaded);
    if (!converted) return;
    SDL_BlitScaled(converted, nullptr, screen, nullptr);
    SDL_FreeSurface(converted);
    SDL_UpdateWindowSurface(window);
  };
  SDL_Event e;
  while (SDL_WaitEvent(&e)) {
    if (e.type == SDL_QUIT) break;
    if (e.type == SDL_WINDOWEVENT &&
        (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SHOWN))
      repaint();
  }
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
