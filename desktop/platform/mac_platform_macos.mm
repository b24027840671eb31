// The AppKit port: activation policy, Dock icon, status item with its drawn mark, the Dock-reopen
// hook and the became-active observer. Built with ARC. Every AppKit failure is caught here,
// written to the menu-bar log, and turned into false, nothing, or a C++ error the caller logs.
//
// The hook, the observer and the menu target only call back into C++ callbacks, which do no more
// than write a byte into the window's wake-up channel: AppKit calls them outside Qt's dispatch.
#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>

#include <unistd.h>

#include <stdexcept>
#include <string>

#include "desktop/platform/mac_platform.hpp"
#include "desktop/platform/menubar_log.hpp"

namespace platform = orvane::desktop::platform;

namespace {

std::string reason_of(NSException* exception) {
  NSString* reason = exception.reason ?: exception.name;
  return reason != nil ? std::string(reason.UTF8String ?: "") : std::string("unknown AppKit error");
}

NSString* ns_path(const std::filesystem::path& path) {
  return [NSString stringWithUTF8String:path.string().c_str()];
}

// The status item's window must be at least this tall, and not below the screen's origin, for
// the item to count as placed in the menu bar.
constexpr CGFloat kHostedMinHeight = 30;

}  // namespace

// ---- Objective-C helpers
// -------------------------------------------------------------------------

@interface OrvaneMenuTarget : NSObject {
 @public
  platform::Callback onOpen;
  platform::Callback onQuit;
}
- (void)openOrvane:(id)sender;
- (void)quitOrvane:(id)sender;
@end

@implementation OrvaneMenuTarget
- (void)openOrvane:(id)sender {
  (void)sender;
  if (onOpen) onOpen();  // wrapped by MenuBarIcon: logs "open failed: ..." itself
}
- (void)quitOrvane:(id)sender {
  (void)sender;
  if (onQuit) onQuit();
}
@end

@interface OrvaneDockHook : NSObject <NSApplicationDelegate> {
 @public
  platform::MacPlatform* port;
  id previous;  // the delegate before us (Qt's), which keeps every message we do not answer
}
@end

@implementation OrvaneDockHook
- (BOOL)applicationShouldHandleReopen:(NSApplication*)sender hasVisibleWindows:(BOOL)flag {
  (void)sender;
  (void)flag;
  if (port != nullptr) port->fire_reopen();
  return YES;
}
- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender {
  if (previous != nil && [previous respondsToSelector:@selector(applicationShouldTerminate:)]) {
    return [(id<NSApplicationDelegate>)previous applicationShouldTerminate:sender];
  }
  return NSTerminateNow;
}
- (BOOL)respondsToSelector:(SEL)selector {
  return [super respondsToSelector:selector] ||
         (previous != nil && [previous respondsToSelector:selector]);
}
- (id)forwardingTargetForSelector:(SEL)selector {
  if (previous != nil && [previous respondsToSelector:selector]) return previous;
  return [super forwardingTargetForSelector:selector];
}
@end

@interface OrvaneActivationObserver : NSObject {
 @public
  platform::MacPlatform* port;
}
- (void)applicationDidBecomeActive:(NSNotification*)note;
@end

@implementation OrvaneActivationObserver
- (void)applicationDidBecomeActive:(NSNotification*)note {
  (void)note;
  if (port != nullptr) port->fire_activate();
}
@end

namespace {

// NSApplication holds its delegate weakly and the notification centre its observers unretained:
// the one hook and the one observer of the process live here.
OrvaneDockHook* g_hook = nil;
OrvaneActivationObserver* g_observer = nil;

// The 18 x 18 point template: a black disc with "OV" cut out of it.
NSImage* drawn_mark() {
  NSImage* image = nil;
  bool focused = false;
  @try {
    image = [[NSImage alloc] initWithSize:NSMakeSize(18, 18)];
    [image lockFocus];
    focused = true;
    [[NSColor blackColor] setFill];
    [[NSBezierPath bezierPathWithOvalInRect:NSMakeRect(1, 1, 16, 16)] fill];
    [[NSGraphicsContext currentContext]
        setCompositingOperation:NSCompositingOperationDestinationOut];
    NSFont* font = [NSFont systemFontOfSize:9 weight:0.9];
    NSDictionary* attributes = @{
      NSFontAttributeName : font,
      NSForegroundColorAttributeName : [NSColor blackColor],
      NSKernAttributeName : @(-0.35),
    };
    NSString* text = [NSString stringWithString:@"OV"];
    const NSSize size = [text sizeWithAttributes:attributes];
    [text drawAtPoint:NSMakePoint((18 - size.width) / 2, (18 - size.height) / 2)
        withAttributes:attributes];
    [image unlockFocus];
    focused = false;
    [image setTemplate:YES];
    return image;
  } @catch (NSException* exception) {
    platform::menubar_log("drawn OV failed: " + reason_of(exception));
    if (focused) {
      @try {
        [image unlockFocus];
      } @catch (NSException*) {
      }
    }
    return nil;
  }
}

NSImage* file_mark(const std::filesystem::path& file) {
  std::error_code error;
  if (file.empty() || !std::filesystem::is_regular_file(file, error)) return nil;
  @try {
    NSImage* image = [[NSImage alloc] initWithContentsOfFile:ns_path(file)];
    if (image == nil) return nil;
    [image setSize:NSMakeSize(18, 18)];
    [image setTemplate:YES];
    return image;
  } @catch (NSException*) {
    return nil;
  }
}

class AppKitStatusItem final : public platform::StatusItem {
 public:
  AppKitStatusItem(NSStatusItem* item, OrvaneMenuTarget* target, NSMenu* menu)
      : item_(item), target_(target), menu_(menu) {}
  ~AppKitStatusItem() override { remove(); }

  bool hosted() override {
    @try {
      NSStatusBarButton* button = item_.button;
      NSWindow* window = button.window;
      if (window == nil) return false;
      const NSRect frame = window.frame;
      return frame.size.height >= kHostedMinHeight && frame.origin.y >= 0;
    } @catch (NSException*) {
      return false;
    }
  }

  void reveal() override {
    @try {
      item_.visible = YES;
    } @catch (NSException* exception) {
      throw std::runtime_error(reason_of(exception));
    }
  }

  void remove() override {
    if (item_ == nil) return;
    @try {
      [[NSStatusBar systemStatusBar] removeStatusItem:item_];
    } @catch (NSException*) {
    }
    item_ = nil;
    menu_ = nil;
    target_ = nil;
  }

 private:
  NSStatusItem* item_;
  OrvaneMenuTarget* target_;  // menu items hold their target weakly
  NSMenu* menu_;
};

class AppKitPlatform final : public platform::MacPlatform {
 public:
  bool available() override {
    if (loaded_) return true;
    if (NSApp == nil) {
      platform::menubar_log("AppKit access is missing: no shared NSApplication");
      return false;
    }
    loaded_ = true;
    return true;
  }

  bool set_dock_visible(bool visible) override {
    if (!available()) return false;
    @try {
      const BOOL changed =
          [NSApp setActivationPolicy:visible ? NSApplicationActivationPolicyRegular
                                             : NSApplicationActivationPolicyAccessory];
      if (visible) {
        if (icon_ != nil) [NSApp setApplicationIconImage:icon_];
        [NSApp activateIgnoringOtherApps:YES];
      }
      return changed == YES;
    } @catch (NSException* exception) {
      platform::menubar_log("set_dock_visible failed: " + reason_of(exception));
      return false;
    }
  }

  bool set_app_icon(const std::vector<std::filesystem::path>& files) override {
    if (!available()) return false;
    @try {
      if (icon_ == nil) {
        for (const std::filesystem::path& file : files) {
          std::error_code error;
          if (!std::filesystem::is_regular_file(file, error)) continue;
          icon_ = [[NSImage alloc] initWithContentsOfFile:ns_path(file)];
          if (icon_ != nil) break;
        }
      }
      if (icon_ == nil) {
        platform::menubar_log("dock icon file missing");
        return false;
      }
      [NSApp setApplicationIconImage:icon_];
      return true;
    } @catch (NSException* exception) {
      platform::menubar_log("set_app_icon failed: " + reason_of(exception));
      return false;
    }
  }

  void bring_windows_forward() override {
    if (!available()) return;
    @try {
      [NSApp unhide:nil];
    } @catch (NSException*) {
    } @
    try {
      [NSApp activateIgnoringOtherApps:YES];
    } @catch (NSException*) {
    }
    NSArray<NSWindow*>* windows = nil;
    @try {
      windows = [NSApp windows];
    } @catch (NSException*) {
      return;
    }
    for (NSWindow* window in windows) {
      NSInteger level = NSNormalWindowLevel;
      @try {
        level = window.level;
      } @catch (NSException*) {
        level = NSNormalWindowLevel;
      }
      // The status item's own window sits at another level and must stay where it is.
      if (level != NSNormalWindowLevel) continue;
      @try {
        if (window.isMiniaturized) [window deminiaturize:nil];
      } @catch (NSException*) {
      } @
      try {
        [window makeKeyAndOrderFront:nil];
      } @catch (NSException*) {
      }
    }
  }

  std::unique_ptr<platform::StatusItem> install_status_item(
      platform::Callback on_open, platform::Callback on_quit,
      const std::filesystem::path& mark) override {
    NSStatusItem* item = nil;
    try {
      @try {
        OrvaneMenuTarget* target = [[OrvaneMenuTarget alloc] init];
        target->onOpen = std::move(on_open);
        target->onQuit = std::move(on_quit);

        item = [[NSStatusBar systemStatusBar] statusItemWithLength:NSSquareStatusItemLength];
        if (item == nil) throw std::runtime_error("statusItemWithLength failed");
        NSStatusBarButton* button = item.button;
        if (button == nil) throw std::runtime_error("NSStatusItem.button is nil");

        NSImage* image = drawn_mark() ?: file_mark(mark);
        if (image != nil) {
          button.image = image;
          @try {
            button.imagePosition = NSImageOnly;
          } @catch (NSException*) {
          }
          button.title = @"";
        } else {
          button.title = @"OV";
        }
        button.toolTip = @"Orvane";
        item.visible = YES;

        NSMenu* menu = [[NSMenu alloc] init];
        menu.autoenablesItems = NO;
        NSMenuItem* open = [[NSMenuItem alloc] initWithTitle:@"Open Orvane"
                                                      action:@selector(openOrvane:)
                                               keyEquivalent:@""];
        open.target = target;
        [menu addItem:open];
        [menu addItem:[NSMenuItem separatorItem]];
        NSMenuItem* quit = [[NSMenuItem alloc] initWithTitle:@"Quit Orvane"
                                                      action:@selector(quitOrvane:)
                                               keyEquivalent:@""];
        quit.target = target;
        [menu addItem:quit];
        item.menu = menu;
        return std::make_unique<AppKitStatusItem>(item, target, menu);
      } @catch (NSException* exception) {
        throw std::runtime_error(reason_of(exception));
      }
    } catch (...) {
      // A half-made item must not linger in the status bar.
      if (item != nil) {
        @try {
          [[NSStatusBar systemStatusBar] removeStatusItem:item];
        } @catch (NSException*) {
        }
      }
      throw;
    }
  }

  bool hook_is_delegate() override {
    @try {
      return g_hook != nil && NSApp != nil && NSApp.delegate == g_hook;
    } @catch (NSException*) {
      return false;
    }
  }

  void make_hook_delegate() override {
    @try {
      id current = NSApp.delegate;
      if (current == NSApp) current = nil;
      OrvaneDockHook* hook = [[OrvaneDockHook alloc] init];
      hook->port = this;
      hook->previous = current;
      NSApp.delegate = hook;
      g_hook = hook;
    } @catch (NSException* exception) {
      throw std::runtime_error(reason_of(exception));
    }
  }

  void add_activation_observer() override {
    @try {
      OrvaneActivationObserver* observer = [[OrvaneActivationObserver alloc] init];
      observer->port = this;
      [[NSNotificationCenter defaultCenter] addObserver:observer
                                               selector:@selector(applicationDidBecomeActive:)
                                                   name:NSApplicationDidBecomeActiveNotification
                                                 object:nil];
      g_observer = observer;
    } @catch (NSException* exception) {
      throw std::runtime_error(reason_of(exception));
    }
  }

  orvane::agent::util::ProcessResult run(const std::vector<std::string>& argv) override {
    orvane::agent::util::ProcessOptions options;
    options.capture_output = true;
    return orvane::agent::util::run_process(argv, options);
  }

  bool is_macos() const override { return true; }
  unsigned user_id() const override { return static_cast<unsigned>(::getuid()); }

 private:
  bool loaded_ = false;
  NSImage* icon_ = nil;  // loaded once per process
};

}  // namespace

namespace orvane::desktop::platform {

MacPlatform& system_mac_platform() {
  static AppKitPlatform port;
  return port;
}

void adopt_app_identity() {
  @autoreleasepool {
    @try {
      [[NSProcessInfo processInfo] setProcessName:@"Orvane"];
      NSDictionary* info = [[NSBundle mainBundle] infoDictionary];
      if (info != nil && [info isKindOfClass:[NSMutableDictionary class]]) {
        NSMutableDictionary* names = (NSMutableDictionary*)info;
        names[@"CFBundleName"] = @"Orvane";
        names[@"CFBundleDisplayName"] = @"Orvane";
      }
    } @catch (NSException* exception) {
      menubar_log("adopt_app_identity failed: " + reason_of(exception));
    }
  }
}

}  // namespace orvane::desktop::platform
