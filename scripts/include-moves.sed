# Header moves of the layering: apply to code written before them, e.g.
#   sed -i -f scripts/include-moves.sed $(git ls-files '*.h' '*.cpp')
s#"control/gauge_context.h"#"gauge/gauge_context.h"#g
s#"dataflash/number_formats.h"#"formats/number_formats.h"#g
s#"dataflash/number_text.h"#"formats/number_text.h"#g
s#"config/application_directory.h"#"platform/application_directory.h"#g
s#"sim/trace_link.h"#"adapter/trace_link.h"#g
