/* The example host's own libvandrel: the audio sink the plug-in calls, `vandrel_add_audio`
 * (declared in aptx_plugin.h), and where it puts the audio. A real host's library routes each
 * block to the stream it belongs to; this one writes every block to one file. */
#ifndef EXAMPLE_VANDREL_H
#define EXAMPLE_VANDREL_H

#include <stdio.h>

/* Every block of PCM from now on goes to `output` (null: dropped). */
void example_vandrel_set_output(FILE *output);

/* Whether a block could not be written since the output was set. */
int example_vandrel_failed(void);

#endif
